// SPDX-License-Identifier: MIT
// What the figures' state tells the tray: how fresh the figures are, in the user's locale, and
// the report's text with nothing a tray could take for markup. No window, no network.
#include "samplereport.h"
#include "usagestate.h"

#include <QLocale>
#include <QScopeGuard>
#include <QTest>
#include <QTextDocument>

namespace {

vnstat composed(std::string_view report) { return ComposeReport(SplitOnSpace(report)); }

} // namespace

class TestUsageState : public QObject {
    Q_OBJECT

private slots:
    void toolTipTellsHowFresh_data()
    {
        // One letter a refresh, a minute apart from 14:05 on: g a good report, f a failed one.
        QTest::addColumn<QString>("runs");
        // The tooltip's last line; %1 is the time of the last good report.
        QTest::addColumn<QString>("status");
        // The locale it is written in, and how it writes hours and minutes.
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("timeFormat");

        const QString waiting = QStringLiteral("Waiting for the first report");
        const QString updated = QStringLiteral("Updated %1");
        const QString stale = QStringLiteral("No new report since %1");
        const QString hhmm = QStringLiteral("HH:mm");
        QTest::newRow("before any refresh") << QString() << waiting << QLocale::c() << hhmm;
        QTest::newRow("failures before the first report")
            << QStringLiteral("ffff") << waiting << QLocale::c() << hhmm;
        QTest::newRow("a good report") << QStringLiteral("ffg") << updated << QLocale::c() << hhmm;
        QTest::newRow("two failures since")
            << QStringLiteral("gff") << updated << QLocale(QLocale::German) << hhmm;
        QTest::newRow("three failures since")
            << QStringLiteral("gfff") << stale << QLocale::c() << hhmm;
        // A 12-hour clock, written as the locale itself writes it: Qt 6.8's locale data puts a
        // narrow no-break space before AM and PM, older data a plain space.
        const QLocale us(QLocale::English, QLocale::UnitedStates);
        QTest::newRow("ten failures since")
            << QStringLiteral("gffffffffff") << stale << us << us.timeFormat(QLocale::ShortFormat);
        QTest::newRow("good again")
            << QStringLiteral("gfffg") << updated << QLocale(QLocale::German) << hhmm;
        QTest::newRow("a failure after good again")
            << QStringLiteral("gfffgf") << updated << QLocale::c() << hhmm;
    }

    void toolTipTellsHowFresh()
    {
        QFETCH(QString, runs);
        QFETCH(QString, status);
        QFETCH(QLocale, locale);
        QFETCH(QString, timeFormat);
        QLocale::setDefault(locale);
        const auto restore = qScopeGuard([] { QLocale::setDefault(QLocale::system()); });

        UsageState usage;
        QTime at(14, 5);
        QTime lastGood;
        for (const QChar run : runs) {
            if (run == u'g') {
                usage.reportArrived(composed(kSampleReport), at);
                lastGood = at;
            } else {
                usage.refreshFailed();
            }
            at = at.addSecs(60);
        }

        QStringList expected { QStringLiteral("Quenlar") };
        if (lastGood.isValid()) {
            expected << QStringLiteral("Today's Usage: 3.47 GiB")
                     << QStringLiteral("Computed Monthly Max: 400.00 GiB")
                     << QStringLiteral("Current Monthly Usage: 87.20 GiB")
                     << status.arg(locale.toString(lastGood, timeFormat));
        } else {
            expected << status;
        }
        QCOMPARE(usage.toolTip(), expected.join(u'\n'));
        QCOMPARE(usage.hasReport(), lastGood.isValid());
    }

    void toolTipKeepsMarkupOut_data()
    {
        QTest::addColumn<QByteArray>("report");
        QTest::addColumn<QStringList>("figures");

        QTest::newRow("HTML")
            << QByteArray("<b>a</b> b c d e f <h1>6</h1> h <i>8</i> 9 k <img> <br>\n")
            << QStringList { QStringLiteral("Today's Usage: \u2039i\u203A8\u2039/i\u203A 9"),
                   QStringLiteral("Computed Monthly Max: \u2039h1\u203A6\u2039/h1\u203A GiB"),
                   QStringLiteral("Current Monthly Usage: \u2039img\u203A \u2039br\u203A\n") };
        QTest::newRow("Pango")
            << QByteArray("a b c d e f <u>400</u> h <span\tforeground='red'>3</span> &amp; k "
                          "&lt;b&gt; G&#105;B")
            << QStringList { QStringLiteral("Today's Usage: \u2039span\tforeground='red'\u203A3"
                                            "\u2039/span\u203A amp;"),
                   QStringLiteral("Computed Monthly Max: \u2039u\u203A400\u2039/u\u203A GiB"),
                   QStringLiteral("Current Monthly Usage: lt;bgt; G#105;B") };
    }

    void toolTipKeepsMarkupOut()
    {
        QFETCH(QByteArray, report);
        QFETCH(QStringList, figures);
        UsageState usage;
        usage.reportArrived(composed(report.toStdString()), QTime(14, 5));
        const QString toolTip = usage.toolTip();
        QCOMPARE(toolTip.section(u'\n', 1, -2), figures.join(u'\n'));
        QVERIFY(!Qt::mightBeRichText(toolTip));
        // The window shows the report as written.
        const QList<QByteArray> fields = report.split(' ');
        QCOMPARE(usage.text(kFigures[0]), QString::fromUtf8(fields[8] + ' ' + fields[9]));
    }
};

QTEST_GUILESS_MAIN(TestUsageState)
#include "tst_usagestate.moc"
