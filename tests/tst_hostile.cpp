// SPDX-License-Identifier: MIT
// Whatever a report server does, the window keeps the last good figures or shows exactly what
// was sent, as plain text.
#include "formtest.h"
#include "scriptedserver.h"
#include "unit1.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

const QStringList kGood { QStringLiteral("3.47 GiB"), QStringLiteral("400.00 GiB"),
    QStringLiteral("87.20 GiB") };

// How a server misbehaves on its second connection; the first always answers kReport.
enum class Act {
    Answer, // writes the bytes, then closes
    Silent, // accepts and never answers
    Drip, // writes the bytes one a second
    Flood, // writes the bytes, then spaces and x's without end
    Refuse, // nobody listens
    Backlog, // the listener's queue is full, so the handshake never completes
};

class HostileServer : public QObject {
public:
    HostileServer(Act act, QByteArray bytes)
        : act_(act)
        , bytes_(std::move(bytes))
    {
        connect(&server_, &QTcpServer::newConnection, this, &HostileServer::accept);
        server_.listen(QHostAddress::LocalHost);
    }

    [[nodiscard]] std::string url() const
    {
        return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + "/band/bnd.dat";
    }

    // Makes the next connection meet the bad behaviour.
    void turnHostile()
    {
        if (act_ == Act::Refuse)
            server_.close();
        if (act_ == Act::Backlog) {
            server_.pauseAccepting();
            for (int i = 0; i < 8; ++i) {
                fillers_.push_back(std::make_unique<QTcpSocket>());
                fillers_.back()->connectToHost(QHostAddress::LocalHost, server_.serverPort());
            }
            QTest::qWait(100);
        }
        hostile_ = true;
    }

    qint64 flooded = 0;

private:
    void accept()
    {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(
                socket, &QTcpSocket::readyRead, socket, [this, socket, answered = false]() mutable {
                    if (!socket->readAll().isEmpty() && !answered) {
                        answered = true;
                        answer(socket);
                    }
                });
        }
    }

    void answer(QTcpSocket* socket)
    {
        if (!hostile_ || act_ == Act::Answer) {
            socket->write(hostile_ ? bytes_ : ok(kReport));
            socket->disconnectFromHost();
        } else if (act_ == Act::Drip) {
            auto* drip = new QTimer(socket);
            connect(drip, &QTimer::timeout, socket, [this, socket, sent = qsizetype(0)]() mutable {
                if (sent < bytes_.size())
                    socket->write(bytes_.mid(sent++, 1));
            });
            drip->start(1000);
        } else if (act_ == Act::Flood) {
            socket->write(bytes_);
            // Keeps a little in flight and refills as it drains, so the test stays small too.
            const QByteArray chunk(qsizetype { 64 } * 1024, 'x');
            auto refill = [this, socket, chunk] {
                if (socket->bytesToWrite() < 4 * chunk.size()) {
                    flooded += chunk.size();
                    socket->write(chunk);
                }
            };
            connect(socket, &QTcpSocket::bytesWritten, socket, refill);
            refill();
        }
    }

    QTcpServer server_;
    Act act_;
    QByteArray bytes_;
    bool hostile_ = false;
    std::vector<std::unique_ptr<QTcpSocket>> fillers_;
};

QStringList shown(const TForm1& form)
{
    QStringList values;
    for (const char* name : { "Label2", "Label4", "Label6" })
        values << form.findChild<QLabel*>(QLatin1String(name))->text();
    return values;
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
        QTest::addColumn<Act>("act");
        QTest::addColumn<QByteArray>("bytes");
        // Empty: the window keeps the figures it had.
        QTest::addColumn<QStringList>("expected");

        const QStringList unchanged;
        const QByteArray header = "HTTP/1.1 200 OK\r\n";
        const QByteArray chunked = header + "Transfer-Encoding: chunked\r\n\r\n";

        QTest::newRow("refused") << Act::Refuse << QByteArray() << unchanged;
        QTest::newRow("connect hangs") << Act::Backlog << QByteArray() << unchanged;
        QTest::newRow("never answers") << Act::Silent << QByteArray() << unchanged;
        QTest::newRow("drips a byte a second") << Act::Drip << ok(kReport) << unchanged;
        QTest::newRow("closes mid-headers")
            << Act::Answer << QByteArray("HTTP/1.1 200 OK\r\nContent-Le") << unchanged;
        QTest::newRow("closes before content-length")
            << Act::Answer << header + "Content-Length: 200\r\n\r\n" + kReport << unchanged;
        QTest::newRow("bad chunk size")
            << Act::Answer << chunked + "zz\r\n" + kReport + "\r\n0\r\n\r\n"
            << unchanged;
        QTest::newRow("negative chunk size")
            << Act::Answer << chunked + "-5\r\n" + kReport + "\r\n0\r\n\r\n"
            << unchanged;
        QTest::newRow("no final chunk")
            << Act::Answer
            << chunked + QByteArray::number(kReport.size(), 16) + "\r\n" + kReport + "\r\n"
            << unchanged;
        QTest::newRow("malformed status line")
            << Act::Answer << "HTTX/1.1 200 OK\r\n\r\n" + kReport << unchanged;
        QTest::newRow("no status line at all") << Act::Answer << kReport << unchanged;
        QTest::newRow("204") << Act::Answer << QByteArray("HTTP/1.1 204 No Content\r\n\r\n")
                             << unchanged;
        QTest::newRow("206")
            << Act::Answer
            << "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-69/70\r\nContent-Length: "
                + QByteArray::number(kReport.size()) + "\r\n\r\n" + kReport
            << unchanged;
        QTest::newRow("1 GiB body") << Act::Flood << header + "Content-Length: 1073741824\r\n\r\n"
                                    << unchanged;
        QTest::newRow("endless body") << Act::Flood << header + "\r\n" << unchanged;
        QTest::newRow("huge header")
            << Act::Answer << header + "X-Big: " + QByteArray(1 << 20, 'a') + "\r\n\r\n" + kReport
            << unchanged;
        QTest::newRow("empty body") << Act::Answer << ok("") << unchanged;
        QTest::newRow("12 fields") << Act::Answer << ok(fields(12)) << unchanged;

        QTest::newRow("HTTP/1.0, body until close")
            << Act::Answer << "HTTP/1.0 200 OK\r\n\r\n" + kReport
            << QStringList { QStringLiteral("3.47 GiB"), QStringLiteral("400.00 GiB"),
                   QStringLiteral("87.20 GiB") };
        QTest::newRow("gzip label, bytes kept as sent")
            << Act::Answer
            << header
                + "Content-Encoding: gzip\r\nContent-Length: 25\r\n\r\n"
                  "a b c d e f 7 h 8 9 k 1 2"
            << QStringList { QStringLiteral("8 9"), QStringLiteral("7 GiB"),
                   QStringLiteral("1 2") };
        QTest::newRow("NUL, invalid UTF-8, CR/LF and tabs")
            << Act::Answer
            << ok(QByteArrayLiteral("a b c d e f \x00\xc3 h \r\n \t k \xff\xfe x\ty\r\n"))
            << QStringList { QStringLiteral("\r\n \t"),
                   QString(QChar(0)) + QChar(0xFFFD) + QStringLiteral(" GiB"),
                   QStringLiteral("\uFFFD\uFFFD x\ty\r\n") };
        QTest::newRow("HTML markup")
            << Act::Answer << ok("<html> <body> c d e f <b>7</b> h <img 9> k <a>1</a> &amp;")
            << QStringList { QStringLiteral("<img 9>"), QStringLiteral("<b>7</b> GiB"),
                   QStringLiteral("<a>1</a> &amp;") };
        QTest::newRow("13 fields") << Act::Answer << ok(fields(13))
                                   << QStringList { QStringLiteral("f8 f9"),
                                          QStringLiteral("f6 GiB"), QStringLiteral("f11 f12") };
        QTest::newRow("500 fields") << Act::Answer << ok(fields(500))
                                    << QStringList { QStringLiteral("f8 f9"),
                                           QStringLiteral("f6 GiB"), QStringLiteral("f11 f12") };
    }

    void keepsGoodFiguresOrShowsExactlyWhatWasSent()
    {
        QFETCH(Act, act);
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, expected);

        HostileServer server(act, bytes);
        TForm1 form(server.url());
        refresh(form);
        QCOMPARE(shown(form), kGood);

        server.turnHostile();
        refresh(form);
        QCOMPARE(shown(form), expected.isEmpty() ? kGood : expected);
        for (auto* label : form.findChildren<QLabel*>())
            QCOMPARE(label->textFormat(), Qt::PlainText);
        // The client stopped reading near its 1 MiB cap, not at the server's end.
        QVERIFY2(server.flooded < 16 << 20, qPrintable(QString::number(server.flooded)));
    }

    void recoversAfterTenFailures()
    {
        const QByteArray failure = "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n";
        QList<ScriptedServer::Reply> replies(10, failure);
        replies << ok(kReport);
        ScriptedServer server(replies);
        TForm1 form(server.url());
        for (int i = 0; i < 10; ++i)
            refresh(form);
        QCOMPARE(form.findChild<QPushButton*>()->text(), QStringLiteral("Loading"));
        refresh(form);
        QCOMPARE(shown(form), kGood);
        QCOMPARE(form.findChild<QPushButton*>()->text(), QStringLiteral("Hide"));
        QCOMPARE(server.connections, 11);
    }
};

QTEST_MAIN(TestHostile)
#include "tst_hostile.moc"
