// SPDX-License-Identifier: MIT
#pragma once

#include "x11.h"

#include <xcb/xcb.h>

#include <string_view>

// An XEmbed tray, as far as a client can tell: a window of another X client that owns the
// screen's _NET_SYSTEM_TRAY_S0 selection.
class XEmbedTray {
public:
    XEmbedTray()
        : c_(xcb_connect(nullptr, nullptr))
    {
        const XcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, uint16_t(kSelection.size()), kSelection.data()), nullptr));
        selection_ = atom ? atom->atom : XCB_NONE;
        take();
    }
    ~XEmbedTray() { xcb_disconnect(c_); }
    XEmbedTray(const XEmbedTray&) = delete;
    XEmbedTray& operator=(const XEmbedTray&) = delete;

    // Takes the selection with a new window, as a tray that starts does.
    void take()
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
            XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(c_, window_, selection_, XCB_CURRENT_TIME);
        xcb_flush(c_);
    }
    // Destroys the owning window, as a tray that quits does.
    void leave()
    {
        xcb_destroy_window(c_, window_);
        xcb_flush(c_);
    }

private:
    // The tray selection of the only screen.
    static constexpr std::string_view kSelection = "_NET_SYSTEM_TRAY_S0";

    xcb_connection_t* c_;
    xcb_atom_t selection_ = XCB_NONE;
    xcb_window_t window_ = XCB_NONE;
};
