// SPDX-License-Identifier: MIT
#include "report.h"
#include "samplereport.h"

#include <QTest>

#include <algorithm>
#include <stdexcept>

using Fields = std::vector<std::string>;
// QTest keeps the values of data rows as Qt meta-types, so the column types are declared to that
// system.
Q_DECLARE_METATYPE(Fields)
Q_DECLARE_METATYPE(vnstat)

namespace {
const std::string kReport = kSampleReport;
}

// A report takes two steps: SplitOnSpace cuts the text, then ComposeReport picks fields by
// position, counted from 0. The rows pin those positions: field 4 alone, 6 with " GiB" added, 8
// and 9 joined by a space, and 11 and 12 likewise.
class TestReport : public QObject {
    Q_OBJECT

private slots:
    void splitOnSpace_data()
    {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<Fields>("fields");

        // There is one field more than there are spaces, so empty text still gives one empty field
        // and two spaces give three.
        QTest::newRow("empty text") << std::string() << Fields { "" };
        QTest::newRow("one word") << std::string("word") << Fields { "word" };
        QTest::newRow("two words") << std::string("a b") << Fields { "a", "b" };
        QTest::newRow("double space") << std::string("a  b") << Fields { "a", "", "b" };
        QTest::newRow("trailing space") << std::string("a ") << Fields { "a", "" };
        QTest::newRow("leading space") << std::string(" a") << Fields { "", "a" };
        QTest::newRow("only spaces") << std::string("  ") << Fields { "", "", "" };
        QTest::newRow("other whitespace stays")
            << std::string("a\tb\r\nc d\n") << Fields { "a\tb\r\nc", "d\n" };
        // The length 5 keeps the text past its NUL; without it the string would end after "a".
        QTest::newRow("nul is ordinary")
            << std::string("a\0b c", 5) << Fields { std::string("a\0b", 3), "c" };
    }

    void splitOnSpace()
    {
        QFETCH(std::string, text);
        QFETCH(Fields, fields);
        QCOMPARE(SplitOnSpace(text), fields);
    }

    // The first fields alone, as a refresh takes them, are those of the whole cut, whatever
    // the count: none, some, all or more than there are.
    void splitOnSpaceFirstFields_data() { splitOnSpace_data(); }

    void splitOnSpaceFirstFields()
    {
        QFETCH(std::string, text);
        QFETCH(Fields, fields);
        // For "a b" the counts run from 0 to 3 and give none, "a", then both fields twice. The
        // text left after the last wanted field is dropped, not joined to it.
        for (std::size_t count = 0; count <= fields.size() + 1; ++count) {
            const Fields first(
                fields.begin(), fields.begin() + std::ptrdiff_t(std::min(count, fields.size())));
            QCOMPARE(SplitOnSpace(text, count), first);
        }
    }

    void composeReport_data()
    {
        QTest::addColumn<std::string>("report");
        QTest::addColumn<vnstat>("expected");

        const vnstat figures { "0.35", "400.00 GiB", "3.47 GiB", "87.20 GiB" };
        QTest::newRow("thirteen fields") << kReport << figures;
        QTest::newRow("more fields are ignored") << kReport + " extra 1 2" << figures;

        // Only a space cuts, so the line feed stays on the last field and ends up in MonthUsage.
        vnstat withNewline = figures;
        withNewline.MonthUsage += '\n';
        QTest::newRow("line feed stays in field 12") << kReport + '\n' << withNewline;

        // The empty field between the two spaces moves all later ones up by one: position 4 now
        // holds f3, and position 6 holds f5.
        QTest::newRow("double space shifts fields")
            << std::string("f0  f1 f2 f3 f4 f5 f6 f7 f8 f9 f10 f11 f12")
            << vnstat { "f3", "f5 GiB", "f7 f8", "f10 f11" };
        QTest::newRow("text copied, not parsed")
            << std::string("a b c d 00,5e3 f 0x1F h 1.000,5 kB k -0 MiB/s")
            << vnstat { "00,5e3", "0x1F GiB", "1.000,5 kB", "-0 MiB/s" };
    }

    void composeReport()
    {
        QFETCH(std::string, report);
        QFETCH(vnstat, expected);
        QCOMPARE(ComposeReport(SplitOnSpace(report)), expected);
    }

    void shortReportIsRejected_data()
    {
        QTest::addColumn<std::string>("report");
        QTest::newRow("empty") << std::string();
        // One short of the minimum: f11 is there, but position 12 is not.
        QTest::newRow("twelve fields") << std::string("f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 f10 f11");
    }

    void shortReportIsRejected()
    {
        QFETCH(std::string, report);
        // The empty row reaches ComposeReport as one empty field, not as an empty list.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, (void)ComposeReport(SplitOnSpace(report)));
    }
};

QTEST_GUILESS_MAIN(TestReport)
#include "tst_report.moc"
