// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QString>
#include <QUdpSocket>

// The one name server of tests/harness/private-resolver.sh, on 127.0.0.153: it takes every
// query and never answers, so a lookup the hosts file cannot answer hangs until the resolver
// gives up.
class SilentNameServer {
public:
    SilentNameServer()
    {
        QObject::connect(&socket_, &QUdpSocket::readyRead, &socket_, [this] {
            while (socket_.hasPendingDatagrams()) {
                socket_.receiveDatagram();
                ++queries_;
            }
        });
    }

    // Empty once it listens; otherwise why it cannot. Only under private-resolver.sh is it the
    // name server: anywhere else the lookups would go to the machine's own resolver.
    [[nodiscard]] QString start()
    {
        QFile resolvConf(QStringLiteral("/etc/resolv.conf"));
        if (!resolvConf.open(QIODevice::ReadOnly)
            || resolvConf.readAll() != "nameserver " + address().toString().toLatin1() + '\n')
            return QStringLiteral("run this through tests/harness/private-resolver.sh");
        if (!socket_.bind(address(), 53))
            return QStringLiteral("the name server on %1 port 53: %2")
                .arg(address().toString(), socket_.errorString());
        return {};
    }

    // The queries it has taken so far.
    [[nodiscard]] int queries() const { return queries_; }

    [[nodiscard]] static QHostAddress address()
    {
        return QHostAddress(QStringLiteral("127.0.0.153"));
    }

private:
    QUdpSocket socket_;
    int queries_ = 0;
};
