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
        // One letter a refresh, a minute apart from 14:05 on 17 December 2026: g a good report,
        // f a failed one.
        QTest::addColumn<QString>("runs");
        // The tooltip's last line; %1 is the time of the last good report.
        QTest::addColumn<QString>("status");
        // The locale it is written in, and how it writes hours and minutes.
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("timeFormat");
        // How many days after the last good report the tooltip is read, and the date it then
        // gives before the time, as the locale writes it short.
        QTest::addColumn<int>("daysLater");
        QTest::addColumn<QString>("date");

        const QString waiting = QStringLiteral("Waiting for the first report");
        const QString updated = QStringLiteral("Updated %1");
        const QString stale = QStringLiteral("No new report since %1");
        const QString hhmm = QStringLiteral("HH:mm");
        const QLocale german(QLocale::German);
        const QLocale american(QLocale::English, QLocale::UnitedStates);
        QTest::newRow("before any refresh")
            << QString() << waiting << QLocale::c() << hhmm << 0 << QString();
        QTest::newRow("failures before the first report")
            << QStringLiteral("ffff") << waiting << QLocale::c() << hhmm << 0 << QString();
        QTest::newRow("a good report")
            << QStringLiteral("ffg") << updated << QLocale::c() << hhmm << 0 << QString();
        QTest::newRow("two failures since")
            << QStringLiteral("gff") << updated << german << hhmm << 0 << QString();
        QTest::newRow("three failures since")
            << QStringLiteral("gfff") << stale << QLocale::c() << hhmm << 0 << QString();
        // A 12-hour clock, written as the locale itself writes it: Qt 6.8's locale data puts a
        // narrow no-break space before AM and PM, older data a plain space.
        const QString usTime = american.timeFormat(QLocale::ShortFormat);
        QTest::newRow("ten failures since")
            << QStringLiteral("gffffffffff") << stale << american << usTime << 0 << QString();
        QTest::newRow("good again")
            << QStringLiteral("gfffg") << updated << german << hhmm << 0 << QString();
        QTest::newRow("a failure after good again")
            << QStringLiteral("gfffgf") << updated << QLocale::c() << hhmm << 0 << QString();
        // Three days on, a time alone would read as today's.
        QTest::newRow("three failures since, a day later")
            << QStringLiteral("gfff") << stale << german << hhmm << 1 << QStringLiteral("17.12.26");
        QTest::newRow("ten failures since, three days later") << QStringLiteral(
            "gffffffffff") << stale << american << usTime << 3 << QStringLiteral("12/17/26");
        QTest::newRow("three failures since, a year later") << QStringLiteral(
            "gfff") << stale << QLocale::c() << hhmm << 365 << QStringLiteral("17 Dec 2026");
        QTest::newRow("good, then failures, the next day")
            << QStringLiteral("gff") << updated << QLocale(QLocale::English, QLocale::UnitedKingdom)
            << hhmm << 1 << QStringLiteral("17/12/2026");
    }

    void toolTipTellsHowFresh()
    {
        QFETCH(QString, runs);
        QFETCH(QString, status);
        QFETCH(QLocale, locale);
        QFETCH(QString, timeFormat);
        QFETCH(int, daysLater);
        QFETCH(QString, date);
        QLocale::setDefault(locale);
        const auto restore = qScopeGuard([] { QLocale::setDefault(QLocale::system()); });

        UsageState usage;
        QDateTime at(QDate(2026, 12, 17), QTime(14, 5));
        QDateTime lastGood;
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
            const QString time = locale.toString(lastGood.time(), timeFormat);
            expected << QStringLiteral("Today's Usage: \u20683.47 GiB\u2069")
                     << QStringLiteral("Computed Monthly Max: \u2068400.00 GiB\u2069")
                     << QStringLiteral("Current Monthly Usage: \u206887.20 GiB\u2069")
                     << status.arg(date.isEmpty() ? time : date + u' ' + time);
        } else {
            expected << status;
        }
        QCOMPARE(usage.toolTip(QDate(2026, 12, 17).addDays(daysLater)), expected.join(u'\n'));
        QCOMPARE(usage.hasReport(), lastGood.isValid());
    }

    void toolTipKeepsReportTextInItsPlace_data()
    {
        QTest::addColumn<QByteArray>("report");
        // The three figures' lines; \u2068 and \u2069 isolate each figure from the text around.
        QTest::addColumn<QStringList>("figures");

        const auto lines = [](const QString& today, const QString& max, const QString& month) {
            return QStringList { QStringLiteral("Today's Usage: \u2068") + today + u'\u2069',
                QStringLiteral("Computed Monthly Max: \u2068") + max + u'\u2069',
                QStringLiteral("Current Monthly Usage: \u2068") + month + u'\u2069' };
        };
        const QByteArray html = "<b>a</b> b c d e f <h1>6</h1> h <i>8</i> 9 k <img> <br>\n";
        QTest::newRow("HTML") << html
                              << lines(QStringLiteral("\u2039i\u203A8\u2039/i\u203A 9"),
                                     QStringLiteral("\u2039h1\u203A6\u2039/h1\u203A GiB"),
                                     QStringLiteral("\u2039img\u203A \u2039br\u203A "));
        QTest::newRow("Pango")
            << QByteArray("a b c d e f <u>400</u> h <span\tforeground='red'>3</span> &amp; k "
                          "&lt;b&gt; G&#105;B")
            << lines(QStringLiteral("\u2039span foreground='red'\u203A3\u2039/span\u203A amp;"),
                   QStringLiteral("\u2039u\u203A400\u2039/u\u203A GiB"),
                   QStringLiteral("lt;bgt; G#105;B"));
        // A line feed would make a line of its own, one that reads like the tooltip's.
        QTest::newRow("a fake status line")
            << QByteArray("a b c d e f 400 h 3.47 GiB\nUpdated\r\n14:05 k 87.20 GiB")
            << lines(QStringLiteral("3.47 GiB Updated  14:05"), QStringLiteral("400 GiB"),
                   QStringLiteral("87.20 GiB"));
        QTest::newRow("tabs, NUL, escape, C1 and Unicode line breaks")
            << QByteArrayLiteral("a b c d e f 4\t0\x00"
                                 "0 h 3\x1b[1m.47 G\xc2\x85iB k 87\xe2\x80\xa8"
                                 "20 G\xe2\x80\xa9iB\x7f")
            << lines(QStringLiteral("3 [1m.47 G iB"), QStringLiteral("4 0 0 GiB"),
                   QStringLiteral("87 20 G iB "));
        // An override opened in a figure ends with it; a figure cannot end its isolate early.
        QTest::newRow("bidirectional overrides")
            << QByteArray("a b c d e f \u202E400 h 3.47 \u2069\u202EGiB k \u206787.20 GiB")
            << lines(QStringLiteral("3.47 \u202EGiB"), QStringLiteral("\u202E400 GiB"),
                   QStringLiteral("\u206787.20 GiB\u2069"));
        QTest::newRow("right to left") << QByteArray("a b c d e f \u05D0 h \u05D1 \u05D2 k 1 2")
                                       << lines(QStringLiteral("\u05D1 \u05D2"),
                                              QStringLiteral("\u05D0 GiB"), QStringLiteral("1 2"));
    }

    void toolTipKeepsReportTextInItsPlace()
    {
        QFETCH(QByteArray, report);
        QFETCH(QStringList, figures);
        UsageState usage;
        const QDateTime at(QDate(2026, 12, 17), QTime(14, 5));
        usage.reportArrived(composed(report.toStdString()), at);
        const QString toolTip = usage.toolTip(at.date());
        const QStringList lines = toolTip.split(u'\n');
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines.mid(1, 3), figures);
        QVERIFY(!Qt::mightBeRichText(toolTip));
        // The window shows the report as written.
        const QList<QByteArray> fields = report.split(' ');
        QCOMPARE(usage.text(kFigures[0]), QString::fromUtf8(fields[8] + ' ' + fields[9]));
    }
};

QTEST_GUILESS_MAIN(TestUsageState)
#include "tst_usagestate.moc"
