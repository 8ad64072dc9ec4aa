// SPDX-License-Identifier: MIT
// The physical floor: the same window, captions, button and docked tray icon in plain Xlib.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace {

// Sets the title twice, as the older WM_NAME and as UTF-8 in _NET_WM_NAME; startprobe reads the
// latter first. Format 8 makes the length a count of bytes, without the closing null.
void setTitle(Display* d, Window w, const char* title)
{
    XStoreName(d, w, title);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False),
        XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
        reinterpret_cast<const unsigned char*>(title), int(std::strlen(title)));
}

// XEmbed system tray protocol: ask the tray's selection owner to dock the icon window.
void dock(Display* d, Window icon)
{
    const Window tray = XGetSelectionOwner(d, XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False));
    // With no tray running the icon window stays unmapped, since nothing here maps it.
    if (tray == None)
        return;
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = tray;
    event.xclient.message_type = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 0; // SYSTEM_TRAY_REQUEST_DOCK
    event.xclient.data.l[2] = long(icon);
    // An empty event mask delivers the message to the client that created the tray window.
    XSendEvent(d, tray, False, NoEventMask, &event);
}

} // namespace

int main()
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return 1;
    const int screen = DefaultScreen(d);
    const unsigned long grey = 0xefefef;
    Window w = XCreateSimpleWindow(
        d, RootWindow(d, screen), 474, 463, 299, 139, 0, BlackPixel(d, screen), grey);
    setTitle(d, w, "Quenlar");
    // Without this protocol a window manager's close would cut the X connection rather than send
    // the ClientMessage that ends the loop.
    Atom deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, w, &deleteWindow, 1);
    XSelectInput(d, w, ExposureMask);

    Window icon = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, 22, 22, 0, 0, 0x2f8fdf);
    XSelectInput(d, icon, ExposureMask);
    // Format 32 data is passed to Xlib as longs, even where a long has 64 bits. It must be set
    // before docking, as the tray reads it.
    const long info[2] = { 0, 1 }; // XEmbed version 0, mapped
    const Atom xembedInfo = XInternAtom(d, "_XEMBED_INFO", False);
    XChangeProperty(d, icon, xembedInfo, xembedInfo, 32, PropModeReplace,
        reinterpret_cast<const unsigned char*>(info), 2);
    dock(d, icon);

    GC gc = XCreateGC(d, w, 0, nullptr);
    XMapWindow(d, w);
    for (;;) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == ClientMessage && Atom(event.xclient.data.l[0]) == deleteWindow)
            break;
        // A count above 0 means more Expose events follow, so only the last one draws. The icon
        // needs no drawing: the server fills its background.
        if (event.type != Expose || event.xexpose.count != 0 || event.xexpose.window != w)
            continue;
        XSetForeground(d, gc, 0x000000);
        // XDrawString takes y as the baseline: 23 + 13 = 36 for the label floor_qt puts at 23.
        const struct {
            int x, y;
            const char* text;
        } captions[] = {
            { 14, 36, "Today's Usage" },
            { 14, 61, "Computed Monthly Max" },
            { 14, 84, "Current Monthly Usage" },
            { 229, 121, "Loading" },
        };
        for (const auto& c : captions)
            XDrawString(d, w, gc, c.x, c.y, c.text, int(std::strlen(c.text)));
        // The outline covers one pixel more each way, so 74 by 24 gives the 75 by 25 button.
        XDrawRectangle(d, w, gc, 208, 104, 74, 24);
        XFlush(d);
    }
    XCloseDisplay(d);
    return 0;
}
