// SPDX-License-Identifier: MIT
#pragma once

#include <QMargins>

#include <cstdlib>
#include <memory>
#include <optional>

class QWidget;
// As <xcb/xcb.h> names it; only the files that make X requests include that.
struct xcb_connection_t;

// Qt's connection to the X server, or null off X11 (the offscreen platform answers for X11
// too, with no connection).
[[nodiscard]] xcb_connection_t* x11Connection();

struct XcbFree {
    void operator()(void* reply) const { std::free(reply); }
};
// A reply from the X server, which xcb hands over for the caller to free.
template <typename T> using XcbReply = std::unique_ptr<T, XcbFree>;

// Makes the next map of a hidden top-level window a normal one, not iconic. Qt marks WM_HINTS
// "start iconic" when it minimises a window and leaves the mark there once the window manager
// restores it, so a window minimised once, then hidden, would come back minimised. Does nothing
// off X11.
void startNormal(QWidget* window);

// Keeps window's minimised state true to the window manager's answer. A window manager may
// decline a request to minimise, leaving the window mapped and in NormalState (sway, which
// minimises no X11 window that has the focus); Qt would then take the window on the screen for
// minimised until it is next mapped, and name it "" to screen readers. Does nothing off X11.
void followDeclinedMinimise(QWidget* window);

// The frame the window manager has put around window, as it tells X (_NET_FRAME_EXTENTS), in
// X's pixels; nothing off X11, before the window manager has told it, or where it never does.
[[nodiscard]] std::optional<QMargins> frameExtents(const QWidget* window);

// Whether another client, an XEmbed tray, has taken the window in: moved it off the root window
// and mapped it. False off X11 and for a window not made yet.
[[nodiscard]] bool embedded(const QWidget* window);

// Whether the window manager keeps window on a virtual desktop other than the one the user is
// on. False off X11, for a window on every desktop, and where the window manager says neither.
[[nodiscard]] bool onAnotherDesktop(const QWidget* window);
