// SPDX-License-Identifier: MIT
// Name lookups as they happen: run through tests/harness/private-resolver.sh, whose name server on
// 127.0.0.153 is played here and never answers.
#include "formtest.h"
#include "httpfetch.h"
#include "scriptedserver.h"
#include "silentnameserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>

using Body = std::optional<std::string>;
using namespace std::chrono_literals;

namespace {

// Not in the private hosts file, so only the silent name server could answer for it.
constexpr const char* kHangingName = "hangs.quenlar.test";

// Tells how long the event loop was kept from running a 10 ms timer, at worst.
class LatenessProbe {
public:
    LatenessProbe()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, &timer_,
            [this] { worst_ = std::max(worst_, clock_.restart() - 10); });
        clock_.start();
        timer_.start(10);
    }

    [[nodiscard]] qint64 worstMs() const { return worst_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 worst_ = 0;
};

int threadCount() { return int(QDir(QStringLiteral("/proc/self/task")).count()) - 2; }

QByteArray readHosts()
{
    QFile hosts(QStringLiteral("/etc/hosts"));
    return hosts.open(QIODevice::ReadOnly) ? hosts.readAll() : QByteArray();
}

// The private hosts file, which glibc reads again at every lookup.
bool writeHosts(const QByteArray& text)
{
    QFile hosts(QStringLiteral("/etc/hosts"));
    if (!hosts.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return hosts.write(text) == text.size() && hosts.flush();
}

std::string urlFor(const char* host, quint16 port)
{
    return std::string("http://") + host + ':' + std::to_string(port) + "/band/bnd.dat";
}

} // namespace

class TestLookup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString failure = nameServer.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void resolvesWithoutTheNameServer_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QHostAddress>("listen");
        // An address the name has before that one, where every packet is dropped; or none.
        QTest::addColumn<QHostAddress>("dropping");

        const QHostAddress none;
        QTest::newRow("name from hosts")
            << QByteArray("report.quenlar.test") << QHostAddress(QHostAddress::LocalHost) << none;
        QTest::newRow("localhost")
            << QByteArray("localhost") << QHostAddress(QHostAddress::LocalHost) << none;
        QTest::newRow("IPv6 literal")
            << QByteArray("[::1]") << QHostAddress(QHostAddress::LocalHostIPv6) << none;
        // The first address's share of the connect limit runs out, and the second must still
        // get the rest of it. The hosts file gives the name both addresses, in this order.
        QTest::newRow("second address after a dropping one")
            << QByteArray("twice.quenlar.test") << QHostAddress(QStringLiteral("127.0.0.3"))
            << QHostAddress(QStringLiteral("127.0.0.2"));
    }

    void resolvesWithoutTheNameServer()
    {
        QFETCH(QByteArray, host);
        QFETCH(QHostAddress, listen);
        QFETCH(QHostAddress, dropping);

        ScriptedServer server({ ok(kReport) }, { .address = listen });
        // Nobody accepts there and its queue is full, so its connection attempts go unanswered.
        std::optional<ScriptedServer> dropper;
        if (!dropping.isNull()) {
            dropper.emplace(QList<Behaviour> {},
                ScriptedServer::Options { .address = dropping, .port = server.port() });
            QVERIFY(dropper->fillBacklog());
        }
        const int queriesBefore = nameServer.queries();
        HttpFetch client;
        QSignalSpy spy(&client, &HttpFetch::finished);
        client.get(urlFor(host.constData(), server.port()));
        QVERIFY(spy.wait(5000));
        QCOMPARE(spy.at(0).at(0).value<Body>(), Body(kReport.toStdString()));
        QCOMPARE(server.requests.at(0),
            "GET /band/bnd.dat HTTP/1.1\r\nHost: " + host + ':' + QByteArray::number(server.port())
                + "\r\nConnection: close\r\n\r\n");
        QCOMPARE(nameServer.queries(), queriesBefore);
    }

    // Every fetch looks the name up again, so a report server given a new address is found
    // there by the next refresh.
    void followsTheNameToANewAddress()
    {
        ScriptedServer first({ ok(kReport) });
        ScriptedServer moved({ ok(kReport) },
            { .address = QHostAddress(QStringLiteral("127.0.0.2")), .port = first.port() });
        QCOMPARE(moved.port(), first.port());
        const QByteArray hosts = readHosts();
        QVERIFY(!hosts.isEmpty());
        const auto restore = qScopeGuard([&hosts] { writeHosts(hosts); });
        QVERIFY(writeHosts(hosts + "127.0.0.1 moving.quenlar.test\n"));

        HttpFetch client;
        QSignalSpy spy(&client, &HttpFetch::finished);
        const std::string url = urlFor("moving.quenlar.test", first.port());
        client.get(url);
        QVERIFY(spy.wait(5000));
        QVERIFY(writeHosts(hosts + "127.0.0.2 moving.quenlar.test\n"));
        client.get(url);
        QVERIFY(spy.wait(5000));

        QCOMPARE(spy.at(1).at(0).value<Body>(), Body(kReport.toStdString()));
        QCOMPARE(first.connections, 1);
        QCOMPARE(moved.connections, 1);
    }

    void hangingLookupNeverBlocks()
    {
        ScriptedServer server({ ok(kReport) });
        const int queriesBefore = nameServer.queries();
        LatenessProbe probe;
        QElapsedTimer clock;
        clock.start();
        HttpFetch client;
        QSignalSpy spy(&client, &HttpFetch::finished);
        client.get(urlFor(kHangingName, server.port()));
        QVERIFY(spy.wait(9500));
        const qint64 lasted = clock.elapsed();

        QCOMPARE(spy.at(0).at(0).value<Body>(), Body());
        QVERIFY2(lasted < 9000, qPrintable(QStringLiteral("failed after %1 ms").arg(lasted)));
        QVERIFY2(probe.worstMs() < 500,
            qPrintable(QStringLiteral("event loop held up for %1 ms").arg(probe.worstMs())));
        QVERIFY(nameServer.queries() > queriesBefore);
        QCOMPARE(server.connections, 0);
    }

    void closingDuringLookupIsImmediate()
    {
        auto form = std::make_unique<TForm1>(urlFor(kHangingName, 9));
        form->Timer1Timer();
        QTest::qWait(500);
        QElapsedTimer clock;
        clock.start();
        form.reset();
        QVERIFY2(clock.elapsed() < 500,
            qPrintable(QStringLiteral("closing took %1 ms").arg(clock.elapsed())));
    }

    void lookupThreadsEndByThemselves()
    {
        // Lets threads of earlier tests finish first.
        QTest::qWait(11000);
        const int before = threadCount();
        int most = before;
        for (int i = 0; i < 3; ++i) {
            HttpFetch client;
            QSignalSpy spy(&client, &HttpFetch::finished);
            client.get(urlFor(kHangingName, 9));
            QVERIFY(spy.wait(9500));
            most = std::max(most, threadCount());
        }
        // One lookup thread per fetch at most, each gone once the resolver gives up.
        QVERIFY2(most <= before + 3, qPrintable(QStringLiteral("%1 threads").arg(most)));
        QTRY_VERIFY_WITH_TIMEOUT(threadCount() <= before, 12000);
    }

private:
    SilentNameServer nameServer;
};

QTEST_MAIN(TestLookup)
#include "tst_lookup.moc"
