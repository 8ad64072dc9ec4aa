// SPDX-License-Identifier: MIT
// Any bytes as a server's whole reply, sent over a loopback socket to the real client, and on
// through the report code and the UTF-8 conversion the window uses.
#include "httpfetch.h"
#include "report.h"
#include "scriptedserver.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace {

// Answers every connection with the input of the moment, and keeps no log of a long run.
ScriptedServer* peer = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    peer = new ScriptedServer({}, { .record = false });
    if (peer->port() == 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    peer->script = { QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)) };

    std::optional<std::string> body;
    bool done = false;
    QEventLoop loop;
    auto fetch = std::make_unique<HttpFetch>();
    QObject::connect(
        fetch.get(), &HttpFetch::finished, &loop, [&](const std::optional<std::string>& delivered) {
            body = delivered;
            done = true;
            loop.quit();
        });
    fetch->get(peer->url());
    if (!done)
        loop.exec();
    fetch.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    if (body) {
        if (body->size() > size || body->size() > (std::size_t { 1 } << 20))
            std::abort();
        try {
            const vnstat figures = ComposeReport(SplitOnSpace(*body));
            for (const std::string* shown :
                { &figures.TodayUsage, &figures.MonthlyMax, &figures.MonthUsage })
                (void)QString::fromUtf8(shown->data(), qsizetype(shown->size()));
        } catch (const std::out_of_range&) {
        }
    }
    return 0;
}
