// SPDX-License-Identifier: MIT
#include "x11.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMargins>
#include <QMetaObject>
#include <QObject>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// ICCCM's WM_HINTS: flags, input, initial_state, and six more fields.
constexpr std::size_t kFields = 9;
constexpr std::uint32_t kStateHint = 1U << 1;
constexpr std::uint32_t kNormalState = 1;

constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;

// The server sets this bit of an event's type when a client sent the event.
constexpr std::uint8_t kSentEvent = 0x80;

// The atom of that name; with onlyIfExists, none where no client has made it yet.
xcb_atom_t atomNamed(xcb_connection_t* c, const char* name, bool onlyIfExists)
{
    const XcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(c,
        xcb_intern_atom(c, std::uint8_t(onlyIfExists), std::uint16_t(std::strlen(name)), name),
        nullptr));
    return atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The first count values of a CARDINAL[] property of window, or none where it has fewer.
std::optional<std::vector<std::uint32_t>> cardinals(
    xcb_connection_t* c, xcb_window_t window, const char* name, std::uint32_t count)
{
    const xcb_atom_t atom = atomNamed(c, name, true);
    if (atom == XCB_ATOM_NONE)
        return std::nullopt;
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, atom, XCB_ATOM_CARDINAL, 0, count), nullptr));
    if (!reply || reply->format != 32
        || xcb_get_property_value_length(reply.get()) < int(count * 4))
        return std::nullopt;
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return std::vector<std::uint32_t>(values, values + count);
}

// A CARDINAL property of window, if it has one.
std::optional<std::uint32_t> cardinal(xcb_connection_t* c, xcb_window_t window, const char* name)
{
    const auto values = cardinals(c, window, name, 1);
    return values ? std::optional(values->front()) : std::nullopt;
}

// Hears the window manager write the window's WM_STATE and, where the answer to a request to
// minimise left the window mapped and in NormalState, tells Qt it is not minimised.
class DeclinedMinimise final : public QObject, public QAbstractNativeEventFilter {
public:
    DeclinedMinimise(QWidget* window, xcb_atom_t wmState)
        : QObject(window)
        , window_(window)
        , wmState_(wmState)
    {
        // Removed by QAbstractNativeEventFilter's destructor.
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* /*result*/) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & ~kSentEvent) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (notify->atom != wmState_ || !window_->isMinimized()
            || !window_->testAttribute(Qt::WA_WState_Created)
            || notify->window != xcb_window_t(window_->internalWinId()))
            return false;
        // Qt reads the same answer next, yet keeps the minimised state it set itself; the
        // answer is read again once Qt is done with it.
        QMetaObject::invokeMethod(this, &DeclinedMinimise::follow, Qt::QueuedConnection);
        return false;
    }

private:
    void follow() const
    {
        if (window_->isMinimized() && shownNormal())
            window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    }

    // Whether the window is mapped, viewable, and in NormalState, as the window manager left it.
    [[nodiscard]] bool shownNormal() const
    {
        xcb_connection_t* c = x11Connection();
        const auto id = xcb_window_t(window_->internalWinId());
        // Both questions go out before either answer is read: one round trip.
        const xcb_get_property_cookie_t property
            = xcb_get_property(c, 0, id, wmState_, wmState_, 0, 1);
        const xcb_get_window_attributes_cookie_t attributes = xcb_get_window_attributes(c, id);
        const XcbReply<xcb_get_property_reply_t> state(
            xcb_get_property_reply(c, property, nullptr));
        const XcbReply<xcb_get_window_attributes_reply_t> mapped(
            xcb_get_window_attributes_reply(c, attributes, nullptr));
        return state && state->format == 32 && xcb_get_property_value_length(state.get()) >= 4
            && *static_cast<const std::uint32_t*>(xcb_get_property_value(state.get()))
            == kNormalState
            && mapped && mapped->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    QWidget* window_;
    xcb_atom_t wmState_;
};

} // namespace

xcb_connection_t* x11Connection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

void startNormal(QWidget* window)
{
    xcb_connection_t* c = x11Connection();
    if (!c || !window->windowHandle())
        return;
    const auto id = xcb_window_t(window->winId());
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, kFields), nullptr));
    if (!reply || reply->format != 32)
        return;
    std::array<std::uint32_t, kFields> hints {};
    const auto length = std::min<std::size_t>(
        std::size_t(xcb_get_property_value_length(reply.get())), sizeof hints);
    std::memcpy(hints.data(), xcb_get_property_value(reply.get()), length);
    if (!(hints[0] & kStateHint) || hints[2] == kNormalState)
        return;
    hints[2] = kNormalState;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
        std::uint32_t(length / 4), hints.data());
    xcb_flush(c);
}

void followDeclinedMinimise(QWidget* window)
{
    if (xcb_connection_t* c = x11Connection())
        new DeclinedMinimise(window, atomNamed(c, "WM_STATE", false));
}

std::optional<QMargins> frameExtents(const QWidget* window)
{
    xcb_connection_t* c = x11Connection();
    if (!c || !window->testAttribute(Qt::WA_WState_Created))
        return std::nullopt;
    const auto sides = cardinals(c, xcb_window_t(window->internalWinId()), "_NET_FRAME_EXTENTS", 4);
    if (!sides)
        return std::nullopt;
    // Left, right, top, bottom.
    const std::vector<std::uint32_t>& v = *sides;
    return QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
}

bool embedded(const QWidget* window)
{
    xcb_connection_t* c = x11Connection();
    if (!c || !window->testAttribute(Qt::WA_WState_Created))
        return false;
    const auto id = xcb_window_t(window->internalWinId());
    // Both questions go out before either answer is read: one round trip.
    const xcb_query_tree_cookie_t tree = xcb_query_tree(c, id);
    const xcb_get_window_attributes_cookie_t attributes = xcb_get_window_attributes(c, id);
    const XcbReply<xcb_query_tree_reply_t> where(xcb_query_tree_reply(c, tree, nullptr));
    const XcbReply<xcb_get_window_attributes_reply_t> state(
        xcb_get_window_attributes_reply(c, attributes, nullptr));
    return where && state && where->parent != where->root
        && state->map_state != XCB_MAP_STATE_UNMAPPED;
}

bool onAnotherDesktop(const QWidget* window)
{
    xcb_connection_t* c = x11Connection();
    if (!c || !window->testAttribute(Qt::WA_WState_Created))
        return false;
    const auto id = xcb_window_t(window->internalWinId());
    const XcbReply<xcb_query_tree_reply_t> where(
        xcb_query_tree_reply(c, xcb_query_tree(c, id), nullptr));
    if (!where)
        return false;
    const auto desktop = cardinal(c, id, "_NET_WM_DESKTOP");
    const auto current = cardinal(c, where->root, "_NET_CURRENT_DESKTOP");
    return desktop && current && *desktop != kAllDesktops && *desktop != *current;
}
