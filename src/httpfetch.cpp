// SPDX-License-Identifier: MIT
#include "httpfetch.h"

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

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;
};

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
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
    void drive(curl_socket_t socket, int events);
    void watch(curl_socket_t socket, int what);

    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* self, void* socketData);
    static int onTimer(CURLM* multi, long timeoutMs, void* self);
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
    std::unique_ptr<CURLM, MultiDeleter> multi;
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unordered_map<curl_socket_t, Watch> sockets;
    QTimer* timer;
    std::string body;
};

HttpFetch::Transfer::Transfer(HttpFetch* fetchOwner)
    : owner(fetchOwner)
    , timer(new QTimer(fetchOwner))
{
    // Here rather than in main(): start-up does not wait for curl's global set-up (its TLS
    // library's included), which only the first fetch, a tick after start, needs.
    static const CurlGlobal global;
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, owner, [this] { drive(CURL_SOCKET_TIMEOUT, 0); });
}

HttpFetch::Transfer::~Transfer()
{
    if (multi && easy)
        curl_multi_remove_handle(multi.get(), easy.get());
    easy.reset();
    multi.reset();
    for (const auto& [socket, w] : sockets)
        w.retire();
    timer->stop();
    deleteSilently(timer);
}

bool HttpFetch::Transfer::start(const std::string& url)
{
    multi.reset(curl_multi_init());
    easy.reset(curl_easy_init());
    if (!multi || !easy)
        return false;

    // Only these two headers go out next to Host; curl's default Accept is dropped.
    headers.reset(curl_slist_append(nullptr, "Accept:"));
    if (!headers || !curl_slist_append(headers.get(), "Connection: close"))
        return false;

    CURL* e = easy.get();
    const bool ok = curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK
        && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK
        && curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK
        && curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK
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
        && curl_easy_setopt(e, CURLOPT_WRITEDATA, this) == CURLE_OK
        && curl_multi_setopt(multi.get(), CURLMOPT_SOCKETFUNCTION, &Transfer::onSocket) == CURLM_OK
        && curl_multi_setopt(multi.get(), CURLMOPT_SOCKETDATA, this) == CURLM_OK
        && curl_multi_setopt(multi.get(), CURLMOPT_TIMERFUNCTION, &Transfer::onTimer) == CURLM_OK
        && curl_multi_setopt(multi.get(), CURLMOPT_TIMERDATA, this) == CURLM_OK;
    return ok && curl_multi_add_handle(multi.get(), e) == CURLM_OK;
}

int HttpFetch::Transfer::onSocket(CURL*, curl_socket_t socket, int what, void* self, void*)
{
    static_cast<Transfer*>(self)->watch(socket, what);
    return 0;
}

int HttpFetch::Transfer::onTimer(CURLM*, long timeoutMs, void* self)
{
    QTimer* t = static_cast<Transfer*>(self)->timer;
    // curl must not be re-entered from here, so even a zero wait goes through the event loop.
    if (timeoutMs < 0)
        t->stop();
    else
        t->start(std::chrono::milliseconds(timeoutMs));
    return 0;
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
            [this, socket] { drive(socket, CURL_CSELECT_IN); });
        QObject::connect(w.write, &QSocketNotifier::activated, owner,
            [this, socket] { drive(socket, CURL_CSELECT_OUT); });
    }
    w.read->setEnabled(what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    w.write->setEnabled(what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
}

void HttpFetch::Transfer::drive(curl_socket_t socket, int events)
{
    int running = 0;
    curl_multi_socket_action(multi.get(), socket, events, &running);

    int queued = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        long status = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
        std::optional<std::string> result;
        if (message->data.result == CURLE_OK && status == 200)
            result = std::move(body);
        // Ends this Transfer; nothing of it may be touched after this line.
        owner->finish(result);
        return;
    }
}

HttpFetch::HttpFetch(QObject* parent)
    : QObject(parent)
{
}

HttpFetch::~HttpFetch() = default;

void HttpFetch::get(const std::string& url)
{
    Q_ASSERT(!transfer_);
    transfer_ = std::make_unique<Transfer>(this);
    if (!transfer_->start(url))
        QTimer::singleShot(0, this, [this] { finish(std::nullopt); });
}

void HttpFetch::finish(const std::optional<std::string>& body)
{
    transfer_.reset();
    emit finished(body);
}
