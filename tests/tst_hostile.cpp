// SPDX-License-Identifier: MIT
// Whatever a report server does, the window keeps the last good figures or shows exactly what
// was sent, as plain text.
#include "formtest.h"
#include "scriptedserver.h"
#include "unit1.h"

#include <QLabel>
#include <QTest>

#include <cstdint>

namespace {

// Who takes the second connection.
enum class Listener : std::uint8_t {
    Accepts, // the server, which behaves as the row says
    Refuses, // nobody: the connection is refused
    Backlogged, // nobody, and the queue is full, so the handshake never completes
};

// A row whose second refresh meets `second`; an empty `expected` keeps the figures it had.
void row(const char* name, const Behaviour& second, const QStringList& expected = {},
    Listener listener = Listener::Accepts)
{
    QTest::newRow(name) << listener << second << expected;
}

// The figures a good report makes the window show.
QStringList figures(const QString& today, const QString& max, const QString& month)
{
    return { today, max, month, QStringLiteral("Hide") };
}

QByteArray fields(int count)
{
    QByteArrayList list;
    for (int i = 0; i < count; ++i)
        list << "f" + QByteArray::number(i);
    return list.join(' ');
}

} // namespace

class TestHostile : public QObject {
    Q_OBJECT

private slots:
    void keepsGoodFiguresOrShowsExactlyWhatWasSent_data()
    {
        QTest::addColumn<Listener>("listener");
        QTest::addColumn<Behaviour>("second");
        QTest::addColumn<QStringList>("expected");

        const QByteArray header = "HTTP/1.1 200 OK\r\n";
        const QByteArray chunked = header + "Transfer-Encoding: chunked\r\n\r\n";

        row("refused", {}, {}, Listener::Refuses);
        row("connect hangs", {}, {}, Listener::Backlogged);
        row("never answers", Behaviour::silent());
        row("drips a byte a second", Behaviour::drip(ok(kReport)));
        row("closes mid-headers", "HTTP/1.1 200 OK\r\nContent-Le");
        row("closes before content-length", header + "Content-Length: 200\r\n\r\n" + kReport);
        row("resets before content-length",
            Behaviour::reset(header + "Content-Length: 200\r\n\r\n" + kReport));
        row("bad chunk size", chunked + "zz\r\n" + kReport + "\r\n0\r\n\r\n");
        row("negative chunk size", chunked + "-5\r\n" + kReport + "\r\n0\r\n\r\n");
        row("no final chunk",
            chunked + QByteArray::number(kReport.size(), 16) + "\r\n" + kReport + "\r\n");
        row("malformed status line", "HTTX/1.1 200 OK\r\n\r\n" + kReport);
        row("no status line at all", kReport);
        row("204", "HTTP/1.1 204 No Content\r\n\r\n");
        // Other figures than the first report's, so taking them would show.
        const QByteArray part = fields(13);
        row("206",
            "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-"
                + QByteArray::number(part.size() - 1) + "/" + QByteArray::number(part.size())
                + "\r\nContent-Length: " + QByteArray::number(part.size()) + "\r\n\r\n" + part);
        row("1 GiB body", Behaviour::flood(header + "Content-Length: 1073741824\r\n\r\n"));
        row("endless body", Behaviour::flood(header + "\r\n"));
        row("huge header", header + "X-Big: " + QByteArray(1 << 20, 'a') + "\r\n\r\n" + kReport);
        row("empty body", ok(""));
        row("12 fields", ok(fields(12)));

        row("HTTP/1.0, body until close", "HTTP/1.0 200 OK\r\n\r\n" + kReport, kGood);
        row("gzip label, bytes kept as sent",
            header
                + "Content-Encoding: gzip\r\nContent-Length: 25\r\n\r\n"
                  "a b c d e f 7 h 8 9 k 1 2",
            figures(QStringLiteral("8 9"), QStringLiteral("7 GiB"), QStringLiteral("1 2")));
        row("NUL, invalid UTF-8, CR/LF and tabs",
            ok(QByteArrayLiteral("a b c d e f \x00\xc3 h \r\n \t k \xff\xfe x\ty\r\n")),
            figures(QStringLiteral("\r\n \t"),
                QString(QChar(0)) + QChar(0xFFFD) + QStringLiteral(" GiB"),
                QStringLiteral("\uFFFD\uFFFD x\ty\r\n")));
        row("UTF-8 and invalid bytes", ok("a b c d e f 2\xc3\xa9 h 1\xff x k \xe2\x82\xac GiB\n"),
            figures(QStringLiteral("1\uFFFD x"), QStringLiteral("2\u00e9 GiB"),
                QStringLiteral("\u20ac GiB\n")));
        row("HTML markup", ok("<html> <body> c d e f <b>7</b> h <img 9> k <a>1</a> &amp;"),
            figures(QStringLiteral("<img 9>"), QStringLiteral("<b>7</b> GiB"),
                QStringLiteral("<a>1</a> &amp;")));
        row("markup and entities",
            ok("a b c d e f <img&nbsp;src=x> h <b>1</b> &amp; k <i>2</i> <br>GiB"),
            figures(QStringLiteral("<b>1</b> &amp;"), QStringLiteral("<img&nbsp;src=x> GiB"),
                QStringLiteral("<i>2</i> <br>GiB")));
        row("13 fields", ok(fields(13)),
            figures(QStringLiteral("f8 f9"), QStringLiteral("f6 GiB"), QStringLiteral("f11 f12")));
        row("500 fields", ok(fields(500)),
            figures(QStringLiteral("f8 f9"), QStringLiteral("f6 GiB"), QStringLiteral("f11 f12")));
    }

    void keepsGoodFiguresOrShowsExactlyWhatWasSent()
    {
        QFETCH(Listener, listener);
        QFETCH(Behaviour, second);
        QFETCH(QStringList, expected);

        ScriptedServer server({ ok(kReport), second });
        TForm1 form(server.url());
        QVERIFY(refresh(form));
        QCOMPARE(shown(form), kGood);

        if (listener == Listener::Refuses)
            server.refuse();
        if (listener == Listener::Backlogged)
            QVERIFY(server.fillBacklog());
        QVERIFY(refresh(form));
        QCOMPARE(shown(form), expected.isEmpty() ? kGood : expected);
        // Text stays text, however much it looks like markup.
        for (auto* label : form.findChildren<QLabel*>())
            QCOMPARE(label->textFormat(), Qt::PlainText);
        // The client stopped reading near its 1 MiB cap, not at the server's end.
        QVERIFY2(server.flooded < 16 << 20, qPrintable(QString::number(server.flooded)));
    }
};

QTEST_MAIN(TestHostile)
#include "tst_hostile.moc"
