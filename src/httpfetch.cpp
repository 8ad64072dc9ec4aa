// SPDX-License-Identifier: MIT
#include "httpfetch.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/epoll.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMaxBody = std::size_t { 1024 } * 1024;
constexpr auto kConnectTimeout = 3000ms;
// Ends every fetch well before the next tick is due.
constexpr auto kTotalTimeout = 9000ms;
// How often curl looks again at a connection being made, where it must be told to (see Curl).
constexpr auto kConnectRecheck = 100ms;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

// Everything one request holds; gone as soon as the request ends, on every path.
struct HttpFetch::Transfer {
    explicit Transfer(HttpFetch* owner);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    bool start(const std::string& url);
    void watch(curl_socket_t socket, int what);
    static int onConnected(void* self, char*, char*, int, int);

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);

    HttpFetch* owner;
    // The owner's handle, once it is in the multi handle.
    CURL* easy = nullptr;
    // From curl's first attempt to connect to the one that succeeds, or to the end.
    bool connecting = false;
    bool connected = false;
    // The sockets curl has asked to have watched for this request.
    std::vector<curl_socket_t> watched;
    std::string body;
};

// The request's settings, made by the first fetch and kept for the next: they are the same each
// time, and only the connection and the name lookup must be new (each fetch's own Transfer).
struct HttpFetch::Handle {
    bool make();

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    std::unique_ptr<CURL, EasyDeleter> easy;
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
        endFinished();
    }

    // Ends the transfers curl has finished.
    void endFinished()
    {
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

    // Counts the transfers trying to connect, and has curl look at them again while there are
    // any, where it must be told to.
    void connecting(bool started)
    {
        connecting_ += started ? 1 : -1;
        if (!recheckConnects_ || !home())
            return;
        if (connecting_ == 0)
            recheck_->stop();
        else if (!recheck_->isActive())
            recheck_->start(kConnectRecheck);
    }

    // Watches a socket as curl asks, in the one epoll set the event loop watches: the event
    // loop's own set then never changes, which would wake it up once more each time.
    void watch(curl_socket_t socket, int what)
    {
        if (!home())
            return;
        const bool in = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
        const bool out = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
        const auto it = watches_.find(socket);
        if (!in && !out) {
            if (it == watches_.end())
                return;
            watches_.erase(it);
            // Fails harmlessly where curl has closed the socket already.
            epoll_ctl(epoll_, EPOLL_CTL_DEL, socket, nullptr);
            return;
        }
        epoll_event event {};
        event.events
            = (in ? std::uint32_t { EPOLLIN } : 0U) | (out ? std::uint32_t { EPOLLOUT } : 0U);
        event.data.fd = socket;
        const int op = it == watches_.end() ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
        if (epoll_ctl(epoll_, op, socket, &event) != 0
            // A number closed and taken again without curl saying so has left the set.
            && !(op == EPOLL_CTL_MOD && errno == ENOENT
                && epoll_ctl(epoll_, EPOLL_CTL_ADD, socket, &event) == 0))
            return;
        watches_[socket] = event.events;
    }

private:
    Curl()
    {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // Before 8.4, when an address's share of the connect limit runs out, curl moves on but
        // tries the next address only when it is next run, and in multi-socket mode it does not
        // ask to be: nothing runs it again until the limit itself, which ends the fetch.
        const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
        recheckConnects_ = version && version->version_num < 0x080400;
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        multi_ = epoll_ >= 0 ? curl_multi_init() : nullptr;
        if (!multi_)
            return;
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Curl::onSocket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Curl::onTimer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    }

    ~Curl()
    {
        if (multi_)
            curl_multi_cleanup(multi_);
        if (epoll_ >= 0)
            close(epoll_);
        curl_global_cleanup();
    }

    // Runs curl on every transfer, each of which polls its own sockets. A timeout action would
    // run only transfers whose own timers are due, and between two addresses the one connecting
    // has neither a timer due nor a socket.
    void recheck()
    {
        int running = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        // Deprecated for what it costs with many transfers; here it runs only while one connects.
        curl_multi_socket_all(multi_, &running);
#pragma GCC diagnostic pop
        endFinished();
    }

    static HttpFetch::Transfer* transferOf(CURL* easy)
    {
        void* transfer = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
        return static_cast<HttpFetch::Transfer*>(transfer);
    }

    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* self, void*)
    {
        if (HttpFetch::Transfer* transfer = transferOf(easy))
            transfer->watch(socket, what);
        else
            static_cast<Curl*>(self)->watch(socket, what);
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

    // The timer and the socket notifiers live with the application, as Qt objects must.
    QObject* home()
    {
        if (!home_ && QCoreApplication::instance()) {
            home_ = new QObject(QCoreApplication::instance());
            auto* ready = new QSocketNotifier(epoll_, QSocketNotifier::Read, home_);
            QObject::connect(ready, &QSocketNotifier::activated, ready, [this] { driveReady(); });
            timer_ = new QTimer(home_);
            timer_->setSingleShot(true);
            timer_->setTimerType(Qt::PreciseTimer);
            QObject::connect(
                timer_, &QTimer::timeout, timer_, [this] { drive(CURL_SOCKET_TIMEOUT, 0); });
            recheck_ = new QTimer(home_);
            QObject::connect(recheck_, &QTimer::timeout, recheck_, [this] { recheck(); });
            if (recheckConnects_ && connecting_ > 0)
                recheck_->start(kConnectRecheck);
        }
        return home_;
    }

    QTimer* timer() { return home() ? timer_ : nullptr; }

    // Runs curl on each socket that is ready, as a socket notifier would report it.
    void driveReady()
    {
        std::array<epoll_event, 8> events {};
        const int count = epoll_wait(epoll_, events.data(), int(events.size()), 0);
        for (int i = 0; i < count; ++i) {
            const curl_socket_t socket = events[i].data.fd;
            const auto it = watches_.find(socket);
            // An earlier socket's turn may have ended this one.
            if (it == watches_.end())
                continue;
            const std::uint32_t happened = events[i].events;
            int action = 0;
            if ((it->second & EPOLLIN) && (happened & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                action |= CURL_CSELECT_IN;
            if ((it->second & EPOLLOUT) && (happened & (EPOLLOUT | EPOLLERR)))
                action |= CURL_CSELECT_OUT;
            if (action)
                drive(socket, action);
        }
    }

private:
    CURLM* multi_ = nullptr;
    QPointer<QObject> home_;
    QTimer* timer_ = nullptr;
    QTimer* recheck_ = nullptr;
    bool recheckConnects_ = false;
    int connecting_ = 0;
    int epoll_ = -1;
    // The sockets in the epoll set, with what is watched on each.
    std::unordered_map<curl_socket_t, std::uint32_t> watches_;
};

HttpFetch::Transfer::Transfer(HttpFetch* fetchOwner)
    : owner(fetchOwner)
{
}

HttpFetch::Transfer::~Transfer()
{
    Curl& curl = Curl::instance();
    if (connecting)
        curl.connecting(false);
    // What this request set on the handle is set anew by the next; until then nothing of curl's
    // may take the handle for this request.
    if (easy) {
        curl_multi_remove_handle(curl.multi(), easy);
        curl_easy_setopt(easy, CURLOPT_PRIVATE, nullptr);
    }
    // curl says when it closes a socket; should it not have, the socket is not watched on.
    for (const curl_socket_t socket : watched)
        curl.watch(socket, CURL_POLL_REMOVE);
}

bool HttpFetch::Handle::make()
{
    easy.reset(curl_easy_init());
    // Only these two headers go out next to Host; curl's default Accept is dropped.
    headers.reset(curl_slist_append(nullptr, "Accept:"));
    if (!easy || !headers || !curl_slist_append(headers.get(), "Connection: close"))
        return false;

    CURL* e = easy.get();
    return curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK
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
        && curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::onConnected) == CURLE_OK
        // A name lookup still running when a limit ends the fetch would otherwise be waited for,
        // on the window's thread, until the resolver gives up (10 s with glibc's defaults). This
        // lets curl leave its lookup thread behind instead: the "short-lived leak" the option
        // trades for ends by itself within the resolver's own timeouts, and with one fetch per
        // refresh such threads cannot pile up. Nothing else here outlives the fetch.
        && curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK
        && curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(kConnectTimeout.count())) == CURLE_OK
        && curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(kTotalTimeout.count())) == CURLE_OK
        && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody) == CURLE_OK;
}

bool HttpFetch::Transfer::start(const std::string& url)
{
    CURLM* multi = Curl::instance().multi();
    if (!owner->handle_) {
        auto handle = std::make_unique<Handle>();
        if (!handle->make())
            return false;
        owner->handle_ = std::move(handle);
    }
    CURL* e = owner->handle_->easy.get();
    const bool ok = multi && curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK
        && curl_easy_setopt(e, CURLOPT_PRIVATE, this) == CURLE_OK
        && curl_easy_setopt(e, CURLOPT_PREREQDATA, this) == CURLE_OK
        && curl_easy_setopt(e, CURLOPT_WRITEDATA, this) == CURLE_OK
        && curl_multi_add_handle(multi, e) == CURLM_OK;
    // Only a handle in the multi handle is taken out of it.
    if (ok)
        easy = e;
    return ok;
}

std::size_t HttpFetch::Transfer::onBody(char* data, std::size_t size, std::size_t count, void* self)
{
    auto* transfer = static_cast<Transfer*>(self);
    auto& body = transfer->body;
    const std::size_t n = size * count;
    if (n > kMaxBody - body.size())
        return CURL_WRITEFUNC_ERROR;
    // Made once at the size the server announces, rather than regrown and copied on the way up.
    curl_off_t length = -1;
    if (body.empty()
        && curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length)
            == CURLE_OK
        && length > 0 && std::size_t(length) <= kMaxBody)
        body.reserve(std::size_t(length));
    body.append(data, n);
    return n;
}

void HttpFetch::Transfer::watch(curl_socket_t socket, int what)
{
    // curl waits for a socket to become writable while it connects it.
    if (!connected && !connecting && (what == CURL_POLL_OUT || what == CURL_POLL_INOUT)) {
        connecting = true;
        Curl::instance().connecting(true);
    }
    const auto it = std::find(watched.begin(), watched.end(), socket);
    if (what == CURL_POLL_REMOVE && it != watched.end())
        watched.erase(it);
    else if (what != CURL_POLL_REMOVE && it == watched.end())
        watched.push_back(socket);
    Curl::instance().watch(socket, what);
}

int HttpFetch::Transfer::onConnected(void* self, char*, char*, int, int)
{
    auto* transfer = static_cast<Transfer*>(self);
    transfer->connected = true;
    if (std::exchange(transfer->connecting, false))
        Curl::instance().connecting(false);
    return CURL_PREREQFUNC_OK;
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
