// SPDX-License-Identifier: MIT
// Many refreshes against a server cycling through good and bad answers: memory, file
// descriptors and objects must stay where they were.
#include "formtest.h"
#include "scriptedserver.h"
#include "unit1.h"

#include <QDir>
#include <QLabel>
#include <QTest>

#include <malloc.h>

namespace {

// Whole cycles of the seven answers, so that both counts are taken at the same point of the
// cycle: the tray's menu holds a line more for one good report than for the other.
constexpr int kWarmUp = 7 * 71;
constexpr int kRefreshes = 7 * 1429;
constexpr std::size_t kHeapGrowthLimit = std::size_t { 256 } * 1024;

const QList<Behaviour> kAnswers {
    ok(kReport),
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
    ok("too few fields"),
    "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\ncut short",
    QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
        + "19\r\na b c d e f 7 h 8 9 k 1 2\r\n0\r\n\r\n",
    "garbage",
    "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n",
};

qsizetype openFds()
{
    return QDir(QStringLiteral("/proc/self/fd"))
        .entryList(QDir::NoDotAndDotDot | QDir::System)
        .size();
}

void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace

class TestSoak : public QObject {
    Q_OBJECT

private slots:
    void manyRefreshesKeepResourcesFlat()
    {
        ScriptedServer server(kAnswers, { .cycle = true, .record = false });
        TForm1 form(server.url());
        auto run = [&form](int count) {
            for (int i = 0; i < count; ++i) {
                if (!refresh(form))
                    return false;
            }
            settle();
            return true;
        };

        QCOMPARE(kAnswers.size(), 7);
        QVERIFY(run(kWarmUp));
        const std::size_t heap = mallinfo2().uordblks;
        const auto fds = openFds();
        const auto objects = form.findChildren<QObject*>().size();

        QVERIFY(run(kRefreshes));
        const std::size_t grown = mallinfo2().uordblks - std::min(heap, mallinfo2().uordblks);
        qInfo("heap grew by %zu bytes over %d refreshes", grown, kRefreshes);
        QVERIFY2(grown <= kHeapGrowthLimit, qPrintable(QString::number(grown)));
        QCOMPARE(openFds(), fds);
        QCOMPARE(form.findChildren<QObject*>().size(), objects);
        // The last good answer of the cycle was the chunked one.
        QCOMPARE(
            form.findChild<QLabel*>(QStringLiteral("Label4"))->text(), QStringLiteral("7 GiB"));
    }
};

QTEST_MAIN(TestSoak)
#include "tst_soak.moc"
