// SPDX-License-Identifier: MIT
// Serves a usage report at /band/bnd.dat on 127.0.0.1, for trying Quenlar without a server of
// one's own, and for the end-to-end tests, the package's test and the benchmarks. The report
// file is read again for every request, so it can be edited live. It says "serving" on stdout
// once it listens, then the first line of every request; a port it cannot take ends it at once.
// Given a whole address instead of a port, it serves there (its host a numeric address), for
// a test that runs a build made for another server in a network of its own.
#include "samplereport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <cstdio>

namespace {

QByteArray answer(const QByteArray& request, const QByteArray& path, const QString& reportFile)
{
    const QByteArray line = request.left(request.indexOf("\r\n"));
    if (!line.startsWith("GET " + path + ' '))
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
    QUrl url(QStringLiteral("http://127.0.0.1/band/bnd.dat"));
    if (args.size() > 1) {
        url.setPort(args.at(1).toUShort(&portOk));
        if (!portOk) {
            url = QUrl(args.at(1), QUrl::StrictMode);
            portOk = url.scheme() == QLatin1String("http") && !QHostAddress(url.host()).isNull()
                && !url.path().isEmpty();
        }
    }
    if (!portOk || args.size() > 3) {
        std::fprintf(
            stderr, "usage: quenlar-report-server PORT|http://ADDRESS[:PORT]/PATH [REPORT-FILE]\n");
        return 2;
    }
    const QString reportFile = args.size() > 2 ? args.at(2) : QString();
    const QHostAddress host(url.host());
    const auto port = quint16(url.port(80));
    const QByteArray where = url.toEncoded(QUrl::RemovePath);

    QTcpServer server;
    if (!server.listen(host, port)) {
        // Said plainly, since a busy port is the usual cause.
        if (server.serverError() == QAbstractSocket::AddressInUseError)
            std::fprintf(stderr, "quenlar-report-server: %s is in use\n", where.constData());
        else
            std::fprintf(stderr, "quenlar-report-server: cannot listen on %s: %s\n",
                where.constData(), qPrintable(server.errorString()));
        return 1;
    }
    const QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, path, reportFile] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                [socket, path, reportFile, request = QByteArray()]() mutable {
                    request += socket->readAll();
                    if (!request.contains("\r\n\r\n"))
                        return;
                    std::printf("%s\n", request.left(request.indexOf("\r\n")).constData());
                    std::fflush(stdout);
                    socket->write(answer(request, path, reportFile));
                    socket->disconnectFromHost();
                });
        }
    });
    url.setPort(server.serverPort());
    std::printf("serving %s\n", url.toEncoded().constData());
    std::fflush(stdout);
    return QCoreApplication::exec();
}
