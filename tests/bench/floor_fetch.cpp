// SPDX-License-Identifier: MIT
// The fetch floor: one GET of the report every 10 s, as Quenlar's refresh makes it, with nothing
// else around it (no window, no event loop), to price a refresh's connection on its own. The
// fetches keep to a schedule from the start, as Quenlar's timer does, so a window of whole
// 10 s periods holds exactly one fetch a period.
//   floor-fetch sockets PORT   plain blocking sockets to 127.0.0.1:PORT
//   floor-fetch curl URL       libcurl's easy interface, a fresh handle each time
#include <curl/curl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

void bySockets(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET /band/bnd.dat HTTP/1.1\r\nHost: 127.0.0.1:"
            + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0) {
            char buffer[4096];
            while (recv(fd, buffer, sizeof buffer, 0) > 0) { }
        }
    }
    if (fd >= 0)
        close(fd);
}

void byCurl(const char* url)
{
    CURL* easy = curl_easy_init();
    if (!easy)
        return;
    curl_slist* headers = curl_slist_append(nullptr, "Accept:");
    headers = curl_slist_append(headers, "Connection: close");
    curl_easy_setopt(easy, CURLOPT_URL, url);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 3 || (std::strcmp(argv[1], "sockets") != 0 && std::strcmp(argv[1], "curl") != 0)) {
        std::fprintf(stderr, "usage: floor-fetch sockets PORT | curl URL\n");
        return 2;
    }
    const bool curl = std::strcmp(argv[1], "curl") == 0;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    timespec next {};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        next.tv_sec += 10;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) { }
        if (curl)
            byCurl(argv[2]);
        else
            bySockets(std::atoi(argv[2]));
    }
}
