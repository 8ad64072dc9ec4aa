// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include <memory>
#include <optional>
#include <string>

// One plain HTTP/1.1 GET, run by the Qt event loop so the window never waits on the network.
// The object makes one request at a time; finished() follows each get() that starts one exactly
// once, never from inside get().
class HttpFetch final : public QObject {
    Q_OBJECT

public:
    explicit HttpFetch(QObject* parent = nullptr);
    ~HttpFetch() override;

    // Starts the request, unless one is under way already. Only a 200 answer with a body of at most
    // 1 MiB succeeds; redirects are not followed, and the whole exchange gives up after 9 s.
    void get(const std::string& url);

signals:
    // The body, byte for byte, or nothing when the fetch failed.
    void finished(const std::optional<std::string>& body);

private:
    struct Handle;
    struct Transfer;
    class Curl;

    void finish(const std::optional<std::string>& body);

    // Outlives every Transfer, which runs on it.
    std::unique_ptr<Handle> handle_;
    std::unique_ptr<Transfer> transfer_;
};
