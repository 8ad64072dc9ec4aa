// SPDX-License-Identifier: MIT
#include "httpfetch.h"
#include "scriptedserver.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using Body = std::optional<std::string>;
using namespace std::chrono_literals;

namespace {

// Runs one fetch of client's to its end and hands back what it delivered.
Body fetch(HttpFetch& client, const std::string& url, std::chrono::milliseconds limit = 15s)
{
    // The spy must exist before get() is called, so that no signal can slip past it.
    QSignalSpy spy(&client, &HttpFetch::finished);
    client.get(url);
    // A timeout or a second signal gives a Body that holds text, not an empty optional. Tests that
    // expect failure compare with Body(), so a fetch that never ended cannot pass for one that
    // failed.
    if (!spy.wait(int(limit.count())) || spy.size() != 1)
        return Body { "<no single finished() signal>" };
    return spy.at(0).at(0).value<Body>();
}

// The client lives for this one call. Tests about what one fetch leaves for the next use the
// overload above with a client of their own.
Body fetch(const std::string& url, std::chrono::milliseconds limit = 15s)
{
    HttpFetch client;
    return fetch(client, url, limit);
}

} // namespace

// Each test plays the report server with a ScriptedServer, runs HttpFetch against it and compares
// the body delivered through finished(). An optional with a value is success, even when the string
// is empty; an empty optional is failure. The server's counts of connections and its recorded
// requests show what the client did on the wire, such as a retry that the body alone would hide.
class TestHttpFetch : public QObject {
    Q_OBJECT

private slots:
    // QTest drops failOnWarning patterns when a test function ends, so the pattern is set before
    // each one and not once in initTestCase().
    void init()
    {
        // What Qt says of a notifier left on a socket curl has closed.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("QSocketNotifier")));
    }

    void sendsOnlyTheExpectedRequest()
    {
        ScriptedServer server({ ok("x") });
        QCOMPARE(fetch(server.url()), Body("x"));
        QCOMPARE(server.connections, 1);
        // The whole request is compared byte for byte, so a header that curl adds by default, such
        // as User-Agent or Accept, would fail here.
        const QByteArray expected = "GET /band/bnd.dat HTTP/1.1\r\nHost: 127.0.0.1:"
            + QByteArray::number(server.port()) + "\r\nConnection: close\r\n\r\n";
        QCOMPARE(server.requests.at(0), expected);
    }

    void opensAConnectionForEachFetch()
    {
        // A server that would keep the connection for more: every fetch still brings its own.
        const QByteArray reply("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nKeep-Alive: timeout=60"
                               "\r\nContent-Length: 1\r\n\r\nx");
        ScriptedServer server({ Behaviour::keepOpen(reply) });
        QCOMPARE(fetch(server.url()), Body("x"));
        // The reply ends by its Content-Length, so the fetch must complete although the server
        // holds the socket open. The 5 s limit is far below the 60 s the server offers to keep it.
        QCOMPARE(fetch(server.url(), 5s), Body("x"));
        QCOMPARE(server.connections, 2);
        QCOMPARE(server.requests.at(0), server.requests.at(1));
    }

    void ignoresAGetWhileOneIsUnderWay()
    {
        ScriptedServer server({ ok("x") });
        HttpFetch client;
        QSignalSpy spy(&client, &HttpFetch::finished);
        client.get(server.url());
        // If this call were taken, it would fail and send a finished() of its own with an empty
        // Body. The wait of 100 ms below gives such a late signal time to arrive before the count
        // is checked.
        client.get("not a url at all");
        QVERIFY(spy.wait());
        QTest::qWait(100);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).value<Body>(), Body("x"));
        QCOMPARE(server.connections, 1);
    }

    void ignoresProxyVariables()
    {
        // The report server is on the local network; a proxy must never see the request.
        ScriptedServer proxy({ ok("from the proxy") });
        ScriptedServer server({ ok("x") });
        const QByteArray proxyUrl = QByteArray::fromStdString(proxy.url());
        const char* const names[] = { "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY" };
        for (const char* name : names)
            qputenv(name, proxyUrl);
        const Body body = fetch(server.url());
        // The variables go before the checks, because a failing QCOMPARE returns at once and would
        // leave them set for the tests that follow.
        for (const char* name : names)
            qunsetenv(name);
        QCOMPARE(body, Body("x"));
        QCOMPARE(proxy.connections, 0);
    }

    void readsBodyAsSent_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<std::string>("body");

        // The length is given because the text holds a NUL, where a plain C string would end.
        const QByteArray report("a b\tc\r\nd\xff\x00 e\n", 13);
        const std::string raw(report.constData(), std::size_t(report.size()));
        QTest::newRow("content-length") << ok(report) << raw;
        // The 13 bytes are cut 5 + 8, and the second chunk begins with the report's own CR LF.
        // Chunks must therefore be read by their sizes, not by line ends.
        QTest::newRow("chunked") << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n"
                + report.left(5) + "\r\n8\r\n" + report.mid(5)
                + "\r\n0\r\n\r\n" << raw;
        QTest::newRow("until close") << "HTTP/1.1 200 OK\r\n\r\n" + report << raw;
        QTest::newRow("empty body") << ok("") << std::string();
        // The cap is inclusive: 1048576 bytes are delivered, and one more fails in the "over 1
        // MiB" row below.
        QTest::newRow("exactly 1 MiB") << ok(QByteArray(1 << 20, 'x')) << std::string(1 << 20, 'x');
    }

    void readsBodyAsSent()
    {
        QFETCH(QByteArray, reply);
        QFETCH(std::string, body);
        ScriptedServer server({ reply });
        QCOMPARE(fetch(server.url()), Body(body));
    }

    void failsWithoutRetrying_data()
    {
        QTest::addColumn<QByteArray>("reply");

        QTest::newRow("404") << QByteArray(
            "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!");
        // A success status with a complete body is still a failure when it is not 200.
        QTest::newRow("201 with a body")
            << QByteArray("HTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nx");
        QTest::newRow("500") << QByteArray("HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n");
        // Following the redirect would open a second connection and deliver that reply's "x".
        QTest::newRow("301 with Location")
            << QByteArray("HTTP/1.1 301 Moved\r\nLocation: /band/other.dat\r\n"
                          "Content-Length: 0\r\n\r\n");
        QTest::newRow("over 1 MiB") << ok(QByteArray((1 << 20) + 1, 'x'));
        QTest::newRow("not HTTP") << QByteArray("hello there\r\n\r\n");
        QTest::newRow("closed before the length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nshort");
    }

    void failsWithoutRetrying()
    {
        QFETCH(QByteArray, reply);
        // A good reply waits behind the bad one, so a silent retry would show as "x" instead of a
        // failure.
        ScriptedServer server({ reply, ok("x") });
        HttpFetch client;
        QCOMPARE(fetch(client, server.url()), Body());
        QCOMPARE(server.connections, 1);
        // The window fetches with one object for its life: a failure leaves nothing behind for
        // the next fetch, which is the same request on a connection of its own.
        QCOMPARE(fetch(client, server.url()), Body("x"));
        QCOMPARE(server.connections, 2);
        QCOMPARE(server.requests.at(1), server.requests.at(0));
    }

    void failsWhenRefused()
    {
        ScriptedServer server;
        server.refuse();
        QCOMPARE(fetch(server.url()), Body());
    }

    void givesUpOnAHangingConnectWithoutBlocking()
    {
        ScriptedServer server;
        QVERIFY(server.fillBacklog());

        int turns = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&turns] { ++turns; });
        ticker.start(50ms);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(fetch(server.url()), Body());
        const auto elapsed = clock.elapsed();
        // The lower bound shows that the fetch really waited on the connect; an early failure
        // would have some other cause.
        QVERIFY2(elapsed > 2500 && elapsed < 6000, qPrintable(QString::number(elapsed)));
        // At 50 ms a tick, even 2500 ms has room for about 50 turns. More than 30 proves that the
        // event loop kept running, with slack for late ticks.
        QVERIFY2(turns > 30, qPrintable(QString::number(turns)));
    }

    void givesUpOnAServerThatNeverAnswers()
    {
        ScriptedServer server({ Behaviour::silent() });
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(fetch(server.url()), Body());
        // One connection means that the connect succeeded and the wait was for the answer, with no
        // second try.
        QCOMPARE(server.connections, 1);
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    }

    void neverFinishesInsideGet()
    {
        HttpFetch client;
        QSignalSpy spy(&client, &HttpFetch::finished);
        // A bad URL fails without any network, the case where a signal from within get() would be
        // likeliest. It must come later, from the event loop.
        client.get("not a url at all");
        QCOMPARE(spy.size(), 0);
        QVERIFY(spy.wait());
        QCOMPARE(spy.at(0).at(0).value<Body>(), Body());
    }
};

QTEST_GUILESS_MAIN(TestHttpFetch)
#include "tst_httpfetch.moc"
