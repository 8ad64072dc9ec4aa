// SPDX-License-Identifier: MIT
// Serves a usage report at /band/bnd.dat on 127.0.0.1, for trying Quenlar without a server of
// one's own, and for the end-to-end tests, the package's test and the benchmarks. The report
// file is read again for every request, so it can be edited live. It says "serving" on stdout
// once it listens, then the first line of every request; a port it cannot take ends it at once.
#include "samplereport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>

namespace {

QByteArray answer(const QByteArray& request, const QString& reportFile)
{
    const QByteArray line = request.left(request.indexOf("\r\n"));
    if (!line.startsWith("GET /band/bnd.dat "))
        return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    QByteArray body = kSampleReport;
    if (!reportFile.isEmpty()) {
        QFile file(reportFile);
        if (!file.open(QIODevice::ReadOnly))
            return "HTTP/1.1 503 Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        body = file.readAll();
    }
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    bool portOk = false;
    const quint16 port = args.size() > 1 ? args.at(1).toUShort(&portOk) : 0;
    if (!portOk || args.size() > 3) {
        std::fprintf(stderr, "usage: quenlar-report-server PORT [REPORT-FILE]\n");
        return 2;
    }
    const QString reportFile = args.size() > 2 ? args.at(2) : QString();

    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, port)) {
        // Said plainly, since a busy port is the usual cause.
        if (server.serverError() == QAbstractSocket::AddressInUseError)
            std::fprintf(
                stderr, "quenlar-report-server: port %u on 127.0.0.1 is in use\n", unsigned(port));
        else
            std::fprintf(stderr, "quenlar-report-server: cannot listen on 127.0.0.1:%u: %s\n",
                unsigned(port), qPrintable(server.errorString()));
        return 1;
    }
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, reportFile] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                [socket, reportFile, request = QByteArray()]() mutable {
                    request += socket->readAll();
                    if (!request.contains("\r\n\r\n"))
                        return;
                    std::printf("%s\n", request.left(request.indexOf("\r\n")).constData());
                    std::fflush(stdout);
                    socket->write(answer(request, reportFile));
                    socket->disconnectFromHost();
                });
        }
    });
    std::printf("serving http://127.0.0.1:%u/band/bnd.dat\n", unsigned(server.serverPort()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
