// SPDX-License-Identifier: MIT
#include "httpfetch.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <curl/curl.h>

#include <chrono>
#include <unordered_map>

using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMaxBody = std::size_t { 1024 } * 1024;
constexpr auto kConnectTimeout = 3000ms;
// Ends every fetch well before the next tick is due.
constexpr auto kTotalTimeout = 9000ms;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// A transfer ends from inside a notifier's or the timer's own signal, so those objects are
// silenced now and deleted later.
void deleteSilently(QObject* object)
{
    QObject::disconnect(object, nullptr, nullptr, nullptr);
    object->deleteLater();
}

} // namespace

// Everything one request holds; gone as soon as the request ends, on every path.
struct HttpFetch::Transfer {
    explicit Transfer(HttpFetch* owner);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    bool start(const std::string& url);
    void watch(curl_socket_t socket, int what);

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);

    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;

        void retire() const
        {
            for (QSocketNotifier* notifier : { read, write }) {
                notifier->setEnabled(false);
                deleteSilently(notifier);
            }
        }
    };

    HttpFetch* owner;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unordered_map<curl_socket_t, Watch> sockets;
    std::string body;
};

// curl's global state and the one multi handle every fetch runs in, for the program's life: a
// multi handle costs a socket pair and more to make, and a refresh would otherwise make one
// each time. It holds no connection from one fetch to the next (each fetch forbids reuse) and
// no name either (each fetch's lookup is its own).
class HttpFetch::Curl {
public:
    static Curl& instance()
    {
        // Made by the first fetch rather than in main(): start-up does not wait for curl's
        // global set-up (its TLS library's included), which only the first fetch, a tick after
        // start, needs.
        static Curl curl;
        return curl;
    }

    Curl(const Curl&) = delete;
    Curl& operator=(const Curl&) = delete;

    [[nodiscard]] CURLM* multi() const { return multi_; }

    // Runs curl on what a socket (or the timer) says, then ends the transfers it has finished.
    void drive(curl_socket_t socket, int events)
    {
        int running = 0;
        curl_multi_socket_action(multi_, socket, events, &running);
        int queued = 0;
        while (const CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            HttpFetch::Transfer* transfer = transferOf(message->easy_handle);
            if (!transfer)
                continue;
            long status = 0;
            curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &status);
            std::optional<std::string> result;
            if (message->data.result == CURLE_OK && status == 200)
                result = std::move(transfer->body);
            // Ends that Transfer, and may start or end others: messages are read afresh.
            transfer->owner->finish(result);
        }
    }

private:
    Curl()
    {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        multi_ = curl_multi_init();
        if (!multi_)
            return;
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Curl::onSocket);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Curl::onTimer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    }

    ~Curl()
    {
        if (multi_)
            curl_multi_cleanup(multi_);
        curl_global_cleanup();
    }

    static HttpFetch::Transfer* transferOf(CURL* easy)
    {
        void* transfer = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
        return static_cast<HttpFetch::Transfer*>(transfer);
    }

    static int onSocket(CURL* easy, curl_socket_t socket, int what, void*, void*)
    {
        if (HttpFetch::Transfer* transfer = transferOf(easy))
            transfer->watch(socket, what);
        return 0;
    }

    static int onTimer(CURLM*, long timeoutMs, void* self)
    {
        QTimer* t = static_cast<Curl*>(self)->timer();
        if (!t)
            return 0;
        // curl must not be re-entered from here, so even a zero wait goes through the event
        // loop.
        if (timeoutMs < 0)
            t->stop();
        else
            t->start(std::chrono::milliseconds(timeoutMs));
        return 0;
    }

    // Lives with the application, as timers must.
    QTimer* timer()
    {
        if (!timer_ && QCoreApplication::instance()) {
            timer_ = new QTimer(QCoreApplication::instance());
            timer_->setSingleShot(true);
            timer_->setTimerType(Qt::PreciseTimer);
            QObject::connect(
                timer_, &QTimer::timeout, timer_, [this] { drive(CURL_SOCKET_TIMEOUT, 0); });
        }
        return timer_;
    }

    CURLM* multi_ = nullptr;
    QPointer<QTimer> timer_;
};

HttpFetch::Transfer::Transfer(HttpFetch* fetchOwner)
    : owner(fetchOwner)
{
}

HttpFetch::Transfer::~Transfer()
{
    if (easy)
        curl_multi_remove_handle(Curl::instance().multi(), easy.get());
    easy.reset();
    for (const auto& [socket, w] : sockets)
        w.retire();
}

bool HttpFetch::Transfer::start(const std::string& url)
{
    CURLM* multi = Curl::instance().multi();
    easy.reset(curl_easy_init());
    if (!multi || !easy)
        return false;

    // Only these two headers go out next to Host; curl's default Accept is dropped.
    headers.reset(curl_slist_append(nullptr, "Accept:"));
    if (!headers || !curl_slist_append(headers.get(), "Connection: close"))
        return false;

    CURL* e = easy.get();
    const bool ok = curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK
        && curl_easy_setopt(e, CURLOPT_PRIVATE, this) == CURLE_OK
        && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK
        && curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK
        && curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK
        // Each fetch on a connection of its own, closed when it ends, whatever the server
        // says: the multi handle outlives the fetch, its connection must not.
        && curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK
        && curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK
        // And a name lookup of its own: the multi handle would keep the address a minute.
        && curl_easy_setopt(e, CURLOPT_DNS_CACHE_TIMEOUT, 0L) == CURLE_OK
        // The report server is on the local network: proxy variables must not reroute it.
        && curl_easy_setopt(e, CURLOPT_PROXY, "") == CURLE_OK
        && curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
        && curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
        // A name lookup still running when a limit ends the fetch would otherwise be waited for,
        // on the window's thread, until the resolver gives up (10 s with glibc's defaults). This
        // lets curl leave its lookup thread behind instead: the "short-lived leak" the option
        // trades for ends by itself within the resolver's own timeouts, and with one fetch per
        // refresh such threads cannot pile up. Nothing else here outlives the fetch.
        && curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK
        && curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(kConnectTimeout.count())) == CURLE_OK
        && curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(kTotalTimeout.count())) == CURLE_OK
        && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody) == CURLE_OK
        && curl_easy_setopt(e, CURLOPT_WRITEDATA, this) == CURLE_OK;
    if (!ok || curl_multi_add_handle(multi, e) != CURLM_OK) {
        // Not in the multi handle, so nothing to take out of it.
        easy.reset();
        return false;
    }
    return true;
}

std::size_t HttpFetch::Transfer::onBody(char* data, std::size_t size, std::size_t count, void* self)
{
    auto& body = static_cast<Transfer*>(self)->body;
    const std::size_t n = size * count;
    if (n > kMaxBody - body.size())
        return CURL_WRITEFUNC_ERROR;
    body.append(data, n);
    return n;
}

void HttpFetch::Transfer::watch(curl_socket_t socket, int what)
{
    if (what == CURL_POLL_REMOVE) {
        if (const auto it = sockets.find(socket); it != sockets.end()) {
            it->second.retire();
            sockets.erase(it);
        }
        return;
    }
    auto [it, added] = sockets.try_emplace(socket);
    Watch& w = it->second;
    if (added) {
        w.read = new QSocketNotifier(socket, QSocketNotifier::Read, owner);
        w.write = new QSocketNotifier(socket, QSocketNotifier::Write, owner);
        QObject::connect(w.read, &QSocketNotifier::activated, owner,
            [socket] { Curl::instance().drive(socket, CURL_CSELECT_IN); });
        QObject::connect(w.write, &QSocketNotifier::activated, owner,
            [socket] { Curl::instance().drive(socket, CURL_CSELECT_OUT); });
    }
    w.read->setEnabled(what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    w.write->setEnabled(what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
}

HttpFetch::HttpFetch(QObject* parent)
    : QObject(parent)
{
}

HttpFetch::~HttpFetch() = default;

void HttpFetch::get(const std::string& url)
{
    // One request at a time: the one under way goes on, and its finished() is the only one.
    if (transfer_)
        return;
    transfer_ = std::make_unique<Transfer>(this);
    if (!transfer_->start(url))
        QTimer::singleShot(0, this, [this] { finish(std::nullopt); });
}

void HttpFetch::finish(const std::optional<std::string>& body)
{
    transfer_.reset();
    emit finished(body);
}
