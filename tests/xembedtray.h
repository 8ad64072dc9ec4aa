// SPDX-License-Identifier: MIT
#pragma once

#include "x11.h"

#include <xcb/xcb.h>

#include <string_view>

// An XEmbed tray, as far as a client can tell: a window of another X client that owns the
// screen's _NET_SYSTEM_TRAY_S0 selection, and hears the icons that ask it to dock them. One that
// embeds takes each such icon's window into a window of its own, shown, as a panel does; one that
// does not is a tray that has stopped.
class XEmbedTray {
public:
    explicit XEmbedTray(bool embeds = false)
        : c_(xcb_connect(nullptr, nullptr))
        , embeds_(embeds)
        , selection_(intern(kSelection))
        , opcode_(intern("_NET_SYSTEM_TRAY_OPCODE"))
    {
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

    // How many times an icon has asked to be docked so far, as far as the X server has told:
    // a client message to the selection's owner, which the X server hands to the client that
    // made the window.
    [[nodiscard]] int dockRequests()
    {
        while (const XcbReply<xcb_generic_event_t> event { xcb_poll_for_event(c_) }) {
            if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
                continue;
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
            if (message->type == opcode_ && message->format == 32
                && message->data.data32[1] == kRequestDock) {
                ++dockRequests_;
                if (embeds_)
                    embed(message->data.data32[2]);
            }
        }
        return dockRequests_;
    }

private:
    void embed(xcb_window_t icon)
    {
        if (panel_ == XCB_NONE) {
            const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
            panel_ = xcb_generate_id(c_);
            xcb_create_window(c_, XCB_COPY_FROM_PARENT, panel_, screen->root, 0, 0, 64, 64, 0,
                XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
            xcb_map_window(c_, panel_);
        }
        xcb_reparent_window(c_, icon, panel_, 0, 0);
        xcb_map_window(c_, icon);
        xcb_flush(c_);
    }

    // The tray selection of the only screen.
    static constexpr std::string_view kSelection = "_NET_SYSTEM_TRAY_S0";
    // The opcode of SYSTEM_TRAY_REQUEST_DOCK, in the message's second field.
    static constexpr uint32_t kRequestDock = 0;

    xcb_atom_t intern(std::string_view name)
    {
        const XcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, uint16_t(name.size()), name.data()), nullptr));
        return atom ? atom->atom : XCB_NONE;
    }

    xcb_connection_t* c_;
    bool embeds_;
    xcb_atom_t selection_;
    xcb_atom_t opcode_;
    xcb_window_t window_ = XCB_NONE;
    // Where the icons it embeds are.
    xcb_window_t panel_ = XCB_NONE;
    int dockRequests_ = 0;
};
