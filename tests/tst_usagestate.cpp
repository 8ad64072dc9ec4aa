// SPDX-License-Identifier: MIT
// What the figures' state tells the tray: how fresh the figures are, in the user's locale, where
// the month stands, and the report's text with nothing a tray could take for markup. No window,
// no network.
#include "samplereport.h"
#include "usagestate.h"

#include <QLocale>
#include <QScopeGuard>
#include <QTest>
#include <QTextDocument>

namespace {

vnstat composed(std::string_view report) { return ComposeReport(SplitOnSpace(report)); }

const std::string kAddress = "http://127.0.0.1:18093/band/bnd.dat";

} // namespace

class TestUsageState : public QObject {
    Q_OBJECT

private slots:
    void toolTipTellsHowFresh_data()
    {
        // One letter a refresh, a minute apart from 14:05 on 17 December 2026: g a good report,
        // r the same report again, f a failed one.
        QTest::addColumn<QString>("runs");
        // The tooltip's last line, none while the figures are fresh; %1 is the time of the last
        // good report.
        QTest::addColumn<QString>("status");
        // The locale it is written in, and how it writes hours and minutes.
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("timeFormat");
        // How many days after the last good report the tooltip is read, and the date it then
        // gives before the time, as the locale writes it short.
        QTest::addColumn<int>("daysLater");
        QTest::addColumn<QString>("date");

        const QString waiting = QStringLiteral(
            "Waiting for the first report from \u2068http://127.0.0.1:18093/band/bnd.dat\u2069");
        // No time while fresh: it would change every minute, and reach the tray each time.
        const QString updated;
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
        // The same report again is a good one: it came, and the failures before it are over.
        QTest::newRow("the same report, then three failures")
            << QStringLiteral("gffrfff") << stale << QLocale::c() << hhmm << 0 << QString();
        QTest::newRow("stale, then the same report")
            << QStringLiteral("gfffr") << updated << german << hhmm << 0 << QString();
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

        UsageState usage(kAddress);
        QDateTime at(QDate(2026, 12, 17), QTime(14, 5));
        QDateTime lastGood;
        for (const QChar run : runs) {
            if (run == u'g') {
                usage.reportArrived(composed(kSampleReport), at);
                lastGood = at;
            } else if (run == u'r') {
                usage.reportRepeated(at);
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
                     << QStringLiteral("22 % of the computed monthly maximum");
            if (!status.isEmpty())
                expected << status.arg(date.isEmpty() ? time : date + u' ' + time);
        } else {
            expected << status;
        }
        const QDate today = QDate(2026, 12, 17).addDays(daysLater);
        QCOMPARE(usage.toolTip(today), expected.join(u'\n'));
        QCOMPARE(usage.lines(today), expected.mid(1));
        QCOMPARE(usage.hasReport(), lastGood.isValid());
        // The tray icon turns stale exactly when the tooltip says so.
        QCOMPARE(usage.figuresStale(), status.startsWith(u"No new report"));
    }

    // Before the first report the tray says where it is waiting for one, never a user name or a
    // password, which would reach the screen and the session bus.
    void toolTipNamesTheAddressWithoutItsSecret_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");

        QTest::newRow("no user") << QStringLiteral("http://127.0.0.1:18093/band/bnd.dat")
                                 << QStringLiteral("http://127.0.0.1:18093/band/bnd.dat");
        QTest::newRow("user and password")
            << QStringLiteral("http://alice:s3cret@127.0.0.1:18093/band/bnd.dat")
            << QStringLiteral("http://127.0.0.1:18093/band/bnd.dat");
        QTest::newRow("user alone") << QStringLiteral("http://alice@[::1]/band/bnd.dat")
                                    << QStringLiteral("http://[::1]/band/bnd.dat");
        // The last '@' before the path ends the user information; one in the path is the path's.
        QTest::newRow("an @ in the password and one in the path")
            << QStringLiteral("http://a:b@c@127.0.0.1/band/@bnd.dat")
            << QStringLiteral("http://127.0.0.1/band/@bnd.dat");
        QTest::newRow("an @ in the query")
            << QStringLiteral("http://127.0.0.1?x@y") << QStringLiteral("http://127.0.0.1?x@y");
        QTest::newRow("markup and a line break") << QStringLiteral(
            "http://127.0.0.1/<b>\n") << QStringLiteral("http://127.0.0.1/\u2039b\u203A ");
    }

    void toolTipNamesTheAddressWithoutItsSecret()
    {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        const UsageState usage(url.toStdString());
        QCOMPARE(usage.toolTip(),
            QStringLiteral("Quenlar\nWaiting for the first report from \u2068") + shown
                + u'\u2069');
        QCOMPARE(QString::fromStdString(shownAddress(url.toStdString())).contains(u"alice"), false);
    }

    // The month's share of the maximum, from fields 11 and 12 and field 6 as the report wrote
    // them: only when all three are what they should be, never a guess.
    void shareOfTheMonthlyMaximum_data()
    {
        QTest::addColumn<QByteArray>("usage");
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<QByteArray>("max");
        QTest::addColumn<QLocale>("locale");
        // The line's number, or empty for no line.
        QTest::addColumn<QString>("share");

        const QLocale c = QLocale::c();
        const auto row = [&](const char* name, const QByteArray& usage, const QByteArray& unit,
                             const QByteArray& max, const QString& share) {
            QTest::newRow(name) << usage << unit << max << c << share;
        };
        const QString none;
        row("GiB, rounded to the nearest", "87.20", "GiB", "400.00", QStringLiteral("22"));
        row("KiB", "524288", "KiB", "1", QStringLiteral("50"));
        row("MiB", "768", "MiB", "1", QStringLiteral("75"));
        row("TiB", "1", "TiB", "512", QStringLiteral("200"));
        row("kB", "500000", "kB", "1", QStringLiteral("47"));
        row("MB", "1073.741824", "MB", "1", QStringLiteral("100"));
        row("GB", "1", "GB", "1", QStringLiteral("93"));
        row("TB", "1", "TB", "1000", QStringLiteral("93"));
        row("none used", "0", "GiB", "400", QStringLiteral("0"));
        row("half a percent rounds up", "0.5", "GiB", "100", QStringLiteral("1"));
        row("leading zeros", "0087.20", "GiB", "0400", QStringLiteral("22"));
        row("KB is no unit", "1", "KB", "1", none);
        row("lower case", "1", "gib", "1", none);
        row("bytes", "1", "B", "1", none);
        row("PiB is not listed", "1", "PiB", "1", none);
        row("a rate", "1", "GiB/s", "1", none);
        row("no unit", "1", "", "1", none);
        row("decimal comma in the usage", "87,20", "GiB", "400", none);
        row("decimal comma in the maximum", "87.20", "GiB", "400,00", none);
        row("thousands separator", "1,000", "GiB", "4000", none);
        row("maximum of zero", "87.20", "GiB", "0", none);
        row("maximum of zero with a fraction", "87.20", "GiB", "0.00", none);
        row("negative usage", "-87.20", "GiB", "400", none);
        row("negative maximum", "87.20", "GiB", "-400", none);
        row("a plus sign", "+87.20", "GiB", "400", none);
        row("exponent", "8.72e1", "GiB", "400", none);
        row("huge exponent", "1e999999", "GiB", "400", none);
        row("huge exponent in the maximum", "87.20", "GiB", "1E-999999", none);
        row("infinity", "inf", "GiB", "400", none);
        row("not a number", "nan", "GiB", "400", none);
        row("a point with no fraction", "87.", "GiB", "400", none);
        row("a fraction with no whole", ".5", "GiB", "400", none);
        row("two points", "87.2.0", "GiB", "400", none);
        row("empty usage", "", "GiB", "400", none);
        row("empty maximum", "87.20", "GiB", "", none);
        // Past what a double holds, or past the largest share a double gives exactly.
        row("four hundred digits", QByteArray(400, '9'), "GiB", "400", none);
        row("a finite share too large to tell", "1" + QByteArray(300, '0'), "GiB", "1", none);
        row("a maximum too small for a double", "1", "GiB", "0." + QByteArray(400, '0') + '1',
            none);
        row("a large share still told", "1" + QByteArray(12, '0'), "GiB", "1",
            QStringLiteral("100000000000000"));
        // Field 12 is the last field of a report that ends its line.
        row("trailing LF", "87.20", "GiB\n", "400", QStringLiteral("22"));
        row("trailing CR LF", "87.20", "GiB\r\n", "400", QStringLiteral("22"));
        row("two trailing LFs", "87.20", "GiB\n\n", "400", none);
        row("a lone trailing CR", "87.20", "GiB\r", "400", none);
        row("a trailing tab", "87.20", "GiB\t", "400", none);
        row("LF inside the unit", "87.20", "G\niB", "400", none);
        row("LF after the usage", "87.20\n", "GiB", "400", none);
        QTest::newRow("German") << QByteArray("12345.67") << QByteArray("GiB") << QByteArray("1")
                                << QLocale(QLocale::German) << QStringLiteral("1.234.567");
        QTest::newRow("American") << QByteArray("12345.67") << QByteArray("GiB") << QByteArray("1")
                                  << QLocale(QLocale::English, QLocale::UnitedStates)
                                  << QStringLiteral("1,234,567");
        QTest::newRow("Arabic digits")
            << QByteArray("87.20") << QByteArray("GiB") << QByteArray("400")
            << QLocale(QLocale::Arabic, QLocale::Egypt) << QStringLiteral("\u0662\u0662");
    }

    void shareOfTheMonthlyMaximum()
    {
        QFETCH(QByteArray, usage);
        QFETCH(QByteArray, unit);
        QFETCH(QByteArray, max);
        QFETCH(QLocale, locale);
        QFETCH(QString, share);
        QLocale::setDefault(locale);
        const auto restore = qScopeGuard([] { QLocale::setDefault(QLocale::system()); });

        UsageState state;
        const QDateTime at(QDate(2026, 12, 17), QTime(14, 5));
        state.reportArrived(
            composed(("a b c d e f " + max + " h 3.47 GiB k " + usage + ' ' + unit).toStdString()),
            at);
        const QString line = share.isEmpty()
            ? QString()
            : share + QStringLiteral(" % of the computed monthly maximum");
        QCOMPARE(state.shareLine(), line);
        const QStringList lines = state.lines(at.date());
        QCOMPARE(lines.size(), share.isEmpty() ? 3 : 4);
        if (!share.isEmpty())
            QCOMPARE(lines.last(), line);
    }

    // What is shown changes only with the figures: a report that differs elsewhere, or the same
    // one again, leaves the revision as it was.
    void revisionFollowsTheFigures()
    {
        UsageState usage;
        const QDateTime at(QDate(2026, 12, 17), QTime(14, 5));
        QCOMPARE(usage.revision(), 0U);
        usage.reportArrived(composed(kSampleReport), at);
        QCOMPARE(usage.revision(), 1U);
        usage.reportRepeated(at.addSecs(10));
        QCOMPARE(usage.lastReportAt(), at.addSecs(10));
        // Field 0 is not shown.
        usage.reportArrived(composed(std::string("wlan0") + (kSampleReport + 4)), at.addSecs(20));
        QCOMPARE(usage.revision(), 1U);
        QCOMPARE(usage.lastReportAt(), at.addSecs(20));
        usage.refreshFailed();
        QCOMPARE(usage.revision(), 1U);
        usage.reportArrived(composed("0 1 2 3 4 5 6 7 8 9 10 11 12"), at.addSecs(30));
        QCOMPARE(usage.revision(), 2U);
        QCOMPARE(usage.failuresInARow(), 0);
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
        // The share of the month after the figures, where the report gives one.
        QCOMPARE(lines.size(), usage.shareLine().isEmpty() ? 4 : 5);
        QCOMPARE(lines.mid(1, 3), figures);
        QVERIFY(!Qt::mightBeRichText(toolTip));
        // The window shows the report as written.
        const QList<QByteArray> fields = report.split(' ');
        QCOMPARE(usage.text(kFigures[0]), QString::fromUtf8(fields[8] + ' ' + fields[9]));
    }
};

QTEST_GUILESS_MAIN(TestUsageState)
#include "tst_usagestate.moc"
