// SPDX-License-Identifier: MIT
// Drives Quenlar's refresh directly, without waiting 10 s a tick, and measures it.
//   bench-refresh refreshes URL COUNT   memory and descriptors over COUNT refreshes, CPU
//                                       and tick-to-labels latency per refresh
//   bench-refresh lateness hang|backlog SECONDS
//                                       how late a 5 ms timer fires while a fetch hangs on a
//                                       server that accepts and never answers, or on a connect
//                                       that cannot complete
//   bench-refresh lookup SECONDS        the same while every refresh's name lookup hangs, with
//                                       the most threads seen; run under
//                                       tests/harness/private-resolver.sh
//   bench-refresh hostile KIND COUNT    the same over COUNT refreshes in a row, each showing a
//                                       report just under the 1 MiB cap that is hard to lay
//                                       out: KIND field (one 1 MiB field), linefeeds, marks
//                                       (combining marks on one letter) or changing (a new
//                                       1 MiB field every refresh)
//   bench-refresh large SHAPE COUNT     COUNT refreshes of a report just under the 1 MiB cap
//                                       of one SHAPE, fields (524,288 one-byte fields), field
//                                       (one 1 MiB field) or linefeeds (a field of 1 MiB of
//                                       line feeds), between refreshes of the sample report:
//                                       the window thread's CPU a refresh, against the same
//                                       fetch by libcurl alone; how late the window is; and
//                                       memory above the steady state while the report is
//                                       handled and once small reports follow
#include "samplereport.h"
#include "silentnameserver.h"
#include "unit1.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

long statusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

qsizetype openFds()
{
    return QDir(QStringLiteral("/proc/self/fd"))
        .entryList(QDir::NoDotAndDotDot | QDir::System)
        .size();
}

double cpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::size_t(p * double(values.size() - 1))];
}

void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

int refreshes(const std::string& url, int count)
{
    TForm1 form(url);
    form.show();
    bool finished = false;
    QObject::connect(&form, &TForm1::refreshFinished, &form, [&finished] { finished = true; });
    std::vector<double> latencies;
    auto run = [&](int n) {
        for (int i = 0; i < n; ++i) {
            finished = false;
            QElapsedTimer clock;
            clock.start();
            form.Timer1Timer();
            while (!finished)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            latencies.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
        settle();
    };
    run(50);
    latencies.clear();
    const long rss = statusKb("VmRSS:");
    const auto fds = openFds();
    const double cpu = cpuMs();
    run(count);
    std::printf("refreshes=%d rss_growth_kb=%ld fd_delta=%lld cpu_ms_per_refresh=%.4f "
                "latency_median_ms=%.4f latency_p99_ms=%.4f\n",
        count, statusKb("VmRSS:") - rss, static_cast<long long>(openFds() - fds),
        (cpuMs() - cpu) / count, percentile(latencies, 0.5), percentile(latencies, 0.99));
    return 0;
}

// A kernel-level listener this process never accepts from. With "backlog", its queue is filled
// first, so further handshakes are dropped and a connect hangs.
int listener(bool fillBacklog, std::vector<int>& keep)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0
        || listen(fd, fillBacklog ? 0 : 16) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    keep.push_back(fd);
    for (int i = 0; fillBacklog && i < 4; ++i) {
        const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(filler, reinterpret_cast<sockaddr*>(&address), length);
        keep.push_back(filler);
    }
    return ntohs(address.sin_port);
}

struct Lateness {
    std::vector<double> late;
    int mostThreads = 0;
};

// How late a 5 ms precise timer fires while form refreshes, from one refresh started now to
// the end of the given time; the form's own timer goes on ticking meanwhile.
Lateness measureLateness(TForm1& form, double seconds)
{
    form.show();
    settle();
    Lateness result;
    QElapsedTimer clock;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    qint64 last = 0;
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
        const qint64 now = clock.nsecsElapsed();
        result.late.push_back(std::max(0.0, double(now - last) / 1e6 - 5.0));
        last = now;
        result.mostThreads
            = std::max(result.mostThreads, int(QDir(QStringLiteral("/proc/self/task")).count()));
    });
    clock.start();
    ticker.start(5ms);
    form.Timer1Timer();
    QTimer::singleShot(
        std::chrono::milliseconds(qint64(seconds * 1000)), qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    result.mostThreads -= 2;
    return result;
}

int lateness(bool backlog, double seconds)
{
    std::vector<int> sockets;
    const int port = listener(backlog, sockets);
    if (port < 0)
        return 1;
    QThread::msleep(100);
    TForm1 form("http://127.0.0.1:" + std::to_string(port) + "/band/bnd.dat");
    bool finished = false;
    QObject::connect(&form, &TForm1::refreshFinished, &form, [&finished] { finished = true; });
    const Lateness result = measureLateness(form, seconds);
    std::printf(
        "mode=%s samples=%zu lateness_p50_ms=%.4f lateness_p99_ms=%.4f lateness_max_ms=%.4f "
        "fetch_still_running=%d\n",
        backlog ? "backlog" : "hang", result.late.size(), percentile(result.late, 0.5),
        percentile(result.late, 0.99), percentile(result.late, 1.0), finished ? 0 : 1);
    for (const int fd : sockets)
        close(fd);
    return 0;
}

// Refreshes from a host name whose lookup never ends, under tests/harness/private-resolver.sh,
// whose one name server is played here and never answers.
int lookup(double seconds)
{
    SilentNameServer nameServer;
    if (const QString failure = nameServer.start(); !failure.isEmpty()) {
        std::fprintf(stderr, "bench-refresh lookup: %s\n", qPrintable(failure));
        return 1;
    }
    TForm1 form("http://hangs.quenlar.test:9/band/bnd.dat");
    const Lateness result = measureLateness(form, seconds);
    std::printf("mode=lookup samples=%zu lateness_p50_ms=%.4f lateness_p99_ms=%.4f "
                "lateness_max_ms=%.4f most_threads=%d queries=%d\n",
        result.late.size(), percentile(result.late, 0.5), percentile(result.late, 0.99),
        percentile(result.late, 1.0), result.mostThreads, nameServer.queries());
    // Lookups that never reached the name server measured nothing.
    return nameServer.queries() > 0 ? 0 : 1;
}

// A report whose field 8, the first half of today's usage, holds what makes it hard to show;
// serial changes it from one refresh to the next.
std::string hostileReport(const std::string& kind, int serial)
{
    constexpr std::size_t kBudget = 1000000;
    std::string field;
    if (kind == "linefeeds") {
        field.assign(200000, '\n');
    } else if (kind == "marks") {
        field = "a";
        for (int i = 0; i < 300000; ++i)
            field += "\xcc\x81"; // U+0301 COMBINING ACUTE ACCENT
    } else {
        field = kind == "changing" ? std::to_string(serial) : std::string();
        field.resize(kBudget - 100, 'x');
    }
    return "f0 f1 f2 f3 f4 f5 f6 f7 " + field + " f9 f10 f11 f12";
}

// Answers every GET with hostileReport, on a thread of its own so that serving costs the
// measured event loop nothing. Ends when the listening socket is shut down.
void serveHostile(int listening, const std::string& kind)
{
    for (int serial = 0;; ++serial) {
        const int client = accept(listening, nullptr, nullptr);
        if (client < 0)
            return;
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = read(client, buffer, sizeof buffer);
            if (n <= 0)
                break;
            request.append(buffer, std::size_t(n));
        }
        const std::string body = hostileReport(kind, serial);
        const std::string response = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: "
            + std::to_string(body.size()) + "\r\n\r\n" + body;
        for (std::size_t sent = 0; sent < response.size();) {
            const ssize_t n = write(client, response.data() + sent, response.size() - sent);
            if (n <= 0)
                break;
            sent += std::size_t(n);
        }
        close(client);
    }
}

int hostile(const std::string& kind, int count)
{
    std::vector<int> sockets;
    const int port = listener(false, sockets);
    if (port < 0)
        return 1;
    std::thread server(serveHostile, sockets.front(), kind);
    TForm1 form("http://127.0.0.1:" + std::to_string(port) + "/band/bnd.dat");
    int done = 0;
    QObject::connect(&form, &TForm1::refreshFinished, &form, [&] {
        if (++done < count)
            QTimer::singleShot(0, &form, &TForm1::Timer1Timer);
        else
            QCoreApplication::quit();
    });
    // Long enough for every refresh; the count ends it sooner.
    const Lateness result = measureLateness(form, 30.0 * count);
    std::printf("mode=hostile kind=%s refreshes=%d samples=%zu lateness_p99_ms=%.4f "
                "lateness_max_ms=%.4f\n",
        kind.c_str(), done, result.late.size(), percentile(result.late, 0.99),
        percentile(result.late, 1.0));
    shutdown(sockets.front(), SHUT_RDWR);
    server.join();
    for (const int fd : sockets)
        close(fd);
    return done == count ? 0 : 1;
}

// Private dirty memory of the whole process, KiB.
long privateDirtyKb()
{
    std::ifstream rollup("/proc/self/smaps_rollup");
    long total = 0;
    for (std::string line; std::getline(rollup, line);) {
        if (line.rfind("Private_Dirty:", 0) == 0)
            total += std::stol(line.substr(std::strlen("Private_Dirty:")));
    }
    return total;
}

double threadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

std::string response(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size())
        + "\r\n\r\n" + body;
}

// A report under the cap that a refresh shows: many fields, or the bulk of one or line feeds in
// field 8 (shown as today's usage).
std::string largeReport(const std::string& shape)
{
    constexpr std::size_t kCap = std::size_t { 1024 } * 1024;
    const std::string head = "f0 f1 f2 f3 f4 f5 f6 f7 ";
    const std::string tail = " f9 f10 f11 f12";
    if (shape == "fields") {
        // 524,288 fields of one byte each.
        std::string report(kCap - 1, ' ');
        for (std::size_t i = 0; i < report.size(); i += 2)
            report[i] = 'x';
        return report;
    }
    return head + std::string(kCap - head.size() - tail.size(), shape == "field" ? 'x' : '\n')
        + tail;
}

// Serves the response that which points at, made before anything is measured so that serving
// allocates nothing, on a thread of its own. Ends when the listening socket is shut down.
void serveFixed(int listening, const std::atomic<const std::string*>& which)
{
    for (;;) {
        const int client = accept(listening, nullptr, nullptr);
        if (client < 0)
            return;
        char buffer[4096];
        std::size_t seen = 0;
        // The request ends with an empty line; nothing else is read.
        for (char last[4] = {}; seen < 4 || std::memcmp(last, "\r\n\r\n", 4) != 0;) {
            const ssize_t n = read(client, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n; ++i, ++seen) {
                std::memmove(last, last + 1, 3);
                last[3] = buffer[i];
            }
        }
        const std::string& answer = *which.load();
        for (std::size_t sent = 0; sent < answer.size();) {
            const ssize_t n = write(client, answer.data() + sent, answer.size() - sent);
            if (n <= 0)
                break;
            sent += std::size_t(n);
        }
        close(client);
    }
}

struct CurlDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// The same GET by libcurl alone, a fresh handle each time, the body counted and dropped: what
// the transfer costs the thread that makes it.
double transferMs(const std::string& url)
{
    const double before = threadCpuMs();
    const std::unique_ptr<CURL, CurlDeleter> easy(curl_easy_init());
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(
        easy.get(), CURLOPT_WRITEFUNCTION,
        +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
    if (curl_easy_perform(easy.get()) != CURLE_OK)
        return -1;
    return threadCpuMs() - before;
}

int large(const std::string& shape, int count)
{
    std::vector<int> sockets;
    const int port = listener(false, sockets);
    if (port < 0)
        return 1;
    const std::string small = response(kSampleReport);
    const std::string big = response(largeReport(shape));
    std::atomic<const std::string*> which { &small };
    std::thread server(serveFixed, sockets.front(), std::cref(which));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/band/bnd.dat";

    TForm1 form(url);
    form.show();
    bool finished = false;
    QObject::connect(&form, &TForm1::refreshFinished, &form, [&finished] { finished = true; });
    // One refresh, and the window's work it leaves behind (the labels' repaint); the thread's
    // CPU and the time to the labels being set.
    auto refresh = [&](double& cpu, double& wall) {
        settle();
        finished = false;
        const double before = threadCpuMs();
        QElapsedTimer clock;
        clock.start();
        form.Timer1Timer();
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        wall = double(clock.nsecsElapsed()) / 1e6;
        settle();
        cpu = threadCpuMs() - before;
    };
    double cpu = 0;
    double wall = 0;
    for (int i = 0; i < 20; ++i)
        refresh(cpu, wall);
    const long steadyRss = statusKb("VmRSS:");
    const long steadyDirty = privateDirtyKb();
    const long steadyHeap = long(mallinfo2().uordblks / 1024);
    // The peak from here on is the large reports'.
    if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", clear);
        std::fclose(clear);
    }
    which = &big;
    std::vector<double> cpus;
    std::vector<double> walls;
    std::vector<double> transfers;
    for (int i = 0; i < count; ++i) {
        refresh(cpu, wall);
        // Every one shown: a failed refresh would measure nothing.
        if (form.usage().failuresInARow() != 0)
            break;
        cpus.push_back(cpu);
        walls.push_back(wall);
        transfers.push_back(transferMs(url));
    }
    const long peak = statusKb("VmHWM:");
    which = &small;
    for (int i = 0; i < 5; ++i)
        refresh(cpu, wall);
    const long heapAfter = long(mallinfo2().uordblks / 1024);
    std::printf("mode=large shape=%s refreshes=%d cpu_ms=%.4f transfer_ms=%.4f wall_ms=%.4f "
                "peak_over_steady_kb=%ld rss_after_kb=%ld dirty_after_kb=%ld heap_after_kb=%ld\n",
        shape.c_str(), int(cpus.size()), percentile(cpus, 0.5), percentile(transfers, 0.5),
        percentile(walls, 0.5), peak - steadyRss, statusKb("VmRSS:") - steadyRss,
        privateDirtyKb() - steadyDirty, heapAfter - steadyHeap);
    shutdown(sockets.front(), SHUT_RDWR);
    server.join();
    for (const int fd : sockets)
        close(fd);
    return int(cpus.size()) == count ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 4 && args[1] == QLatin1String("refreshes"))
        return refreshes(args[2].toStdString(), args[3].toInt());
    if (args.size() == 4 && args[1] == QLatin1String("lateness"))
        return lateness(args[2] == QLatin1String("backlog"), args[3].toDouble());
    if (args.size() == 3 && args[1] == QLatin1String("lookup"))
        return lookup(args[2].toDouble());
    if (args.size() == 4 && args[1] == QLatin1String("hostile"))
        return hostile(args[2].toStdString(), args[3].toInt());
    if (args.size() == 4 && args[1] == QLatin1String("large"))
        return large(args[2].toStdString(), args[3].toInt());
    std::fprintf(stderr,
        "usage: bench-refresh refreshes URL COUNT | lateness hang|backlog SECONDS"
        " | lookup SECONDS | hostile field|linefeeds|marks|changing COUNT"
        " | large fields|field|linefeeds COUNT\n");
    return 2;
}
