// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What the server does with one connection once its request has come in. Plain bytes convert
// to an answer, so a script reads as the replies it sends.
struct Behaviour {
    enum Kind : std::uint8_t {
        Answer, // writes the bytes, then closes; bytes cut short make a close mid-way
        Silent, // never answers
        Drip, // writes the bytes one a second
        Flood, // writes the bytes, then x's without end
        Reset, // writes the bytes, then resets the connection
        KeepOpen, // writes the bytes and leaves the connection open for another request
    };

    Behaviour(QByteArray answer = {})
        : bytes(std::move(answer))
    {
    }
    Behaviour(const char* answer)
        : bytes(answer)
    {
    }
    Behaviour(Kind how, QByteArray what)
        : kind(how)
        , bytes(std::move(what))
    {
    }

    static Behaviour silent() { return { Silent, {} }; }
    static Behaviour drip(QByteArray what) { return { Drip, std::move(what) }; }
    static Behaviour flood(QByteArray head) { return { Flood, std::move(head) }; }
    static Behaviour reset(QByteArray what) { return { Reset, std::move(what) }; }
    static Behaviour keepOpen(QByteArray what) { return { KeepOpen, std::move(what) }; }

    Kind kind = Answer;
    QByteArray bytes;
};

// A real HTTP peer on 127.0.0.1, or another loopback address. Connection n meets script[n]: the
// last entry repeats, or with cycle the script starts over. An empty script never answers. An
// address or port it cannot listen on ends the test at once, saying which.
class ScriptedServer : public QObject {
public:
    struct Options {
        bool cycle = false;
        // Off for a long run, whose memory must stay flat.
        bool record = true;
        QHostAddress address = QHostAddress(QHostAddress::LocalHost);
        // Any free one, unless given.
        quint16 port = 0;
    };

    explicit ScriptedServer(QList<Behaviour> replies = {})
        : ScriptedServer(std::move(replies), Options {})
    {
    }
    ScriptedServer(QList<Behaviour> replies, Options options)
        : script(std::move(replies))
        , options_(std::move(options))
    {
        connect(&server_, &QTcpServer::newConnection, this, &ScriptedServer::accept);
        QString host = options_.address.toString();
        // A test whose server is not there would only fail later, for reasons it cannot tell.
        if (!server_.listen(options_.address, options_.port))
            qFatal("ScriptedServer cannot listen on %s port %u: %s", qPrintable(host),
                unsigned(options_.port), qPrintable(server_.errorString()));
        port_ = server_.serverPort();
        if (options_.address.protocol() == QAbstractSocket::IPv6Protocol)
            host = QStringLiteral("[%1]").arg(host);
        url_ = "http://" + host.toStdString() + ':' + std::to_string(port_) + "/band/bnd.dat";
    }

    [[nodiscard]] quint16 port() const { return port_; }
    [[nodiscard]] const std::string& url() const { return url_; }

    // From now on connections to url() are refused.
    void refuse() { server_.close(); }

    // From now on a connection to url() never completes its handshake: nobody accepts, and the
    // one-place queue is taken.
    [[nodiscard]] bool fillBacklog()
    {
        server_.close();
        server_.setListenBacklogSize(0);
        if (!server_.listen(options_.address, port_))
            return false;
        server_.pauseAccepting();
        for (int i = 0; i < 4; ++i) {
            fillers_.push_back(std::make_unique<QTcpSocket>());
            fillers_.back()->connectToHost(options_.address, port_);
        }
        return fillers_.front()->waitForConnected(1000);
    }

    QList<Behaviour> script;
    // Each connection's raw request, when recorded.
    QList<QByteArray> requests;
    qsizetype connections = 0;
    // Bytes a flood has sent beyond its head.
    qint64 flooded = 0;

private:
    void accept()
    {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            const qsizetype n = connections++;
            const Behaviour behaviour = script.isEmpty()
                ? Behaviour::silent()
                : script.at(options_.cycle ? n % script.size() : std::min(n, script.size() - 1));
            if (options_.record)
                requests.append(QByteArray());
            connect(socket, &QTcpSocket::readyRead, socket,
                [this, socket, behaviour, n, request = QByteArray()]() mutable {
                    const bool started = request.contains("\r\n\r\n");
                    request += socket->readAll();
                    if (options_.record)
                        requests[n] = request;
                    if (!started && request.contains("\r\n\r\n"))
                        perform(socket, behaviour);
                });
        }
    }

    void perform(QTcpSocket* socket, const Behaviour& behaviour)
    {
        const QByteArray& bytes = behaviour.bytes;
        switch (behaviour.kind) {
        case Behaviour::Answer:
            socket->write(bytes);
            socket->disconnectFromHost();
            break;
        case Behaviour::Silent:
            break;
        case Behaviour::KeepOpen:
            socket->write(bytes);
            break;
        case Behaviour::Drip: {
            auto* drip = new QTimer(socket);
            connect(drip, &QTimer::timeout, socket, [socket, bytes, sent = qsizetype(0)]() mutable {
                if (sent < bytes.size())
                    socket->write(bytes.mid(sent++, 1));
            });
            drip->start(std::chrono::seconds(1));
            break;
        }
        case Behaviour::Flood: {
            socket->write(bytes);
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
            break;
        }
        case Behaviour::Reset:
            socket->write(bytes);
            socket->flush();
            // Lets the bytes reach the client first; a zero linger makes the close a reset.
            QTimer::singleShot(std::chrono::milliseconds(100), socket, [socket] {
                const linger now { 1, 0 };
                ::setsockopt(
                    int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
                socket->abort();
                socket->deleteLater();
            });
            break;
        }
    }

    QTcpServer server_;
    Options options_;
    quint16 port_ = 0;
    std::string url_;
    std::vector<std::unique_ptr<QTcpSocket>> fillers_;
};

// 200 with a declared length, the usual answer.
inline QByteArray ok(const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}
