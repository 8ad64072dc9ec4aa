// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

#include <optional>

// A real HTTP peer on 127.0.0.1: records every request's raw bytes and answers connection n
// with script[n] (the last entry repeats). An empty entry accepts and never answers.
class ScriptedServer : public QObject {
    Q_OBJECT

public:
    using Reply = std::optional<QByteArray>;

    explicit ScriptedServer(QList<Reply> replies = {},
        const QHostAddress& address = QHostAddress(QHostAddress::LocalHost))
        : script(std::move(replies))
    {
        connect(&server_, &QTcpServer::newConnection, this, &ScriptedServer::accept);
        server_.listen(address);
    }

    [[nodiscard]] quint16 port() const { return server_.serverPort(); }
    [[nodiscard]] std::string url(const char* path = "/band/bnd.dat") const
    {
        return "http://127.0.0.1:" + std::to_string(port()) + path;
    }

    QList<Reply> script;
    QList<QByteArray> requests;
    int connections = 0;

private:
    void accept()
    {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            const Reply reply = script.isEmpty()
                ? Reply {}
                : script.at(std::min<qsizetype>(connections, script.size() - 1));
            const auto index = requests.size();
            requests.append(QByteArray());
            ++connections;
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, index, reply] {
                QByteArray& request = requests[index];
                request += socket->readAll();
                if (!reply || !request.contains("\r\n\r\n"))
                    return;
                socket->write(*reply);
                socket->disconnectFromHost();
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    QTcpServer server_;
};

// 200 with a declared length, the usual answer.
inline QByteArray ok(const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}
