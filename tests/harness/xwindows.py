# SPDX-License-Identifier: MIT
"""Windows on an X server as the tests see them from outside, with python3-xlib, and the real
pointer and keyboard, driven with xdotool."""

import subprocess

from Xlib import X, Xatom, error, protocol

from checks import check


def children(window):
    # A window may go between being listed and being asked (a tray's, a menu's).
    try:
        return window.query_tree().children
    except error.BadWindow:
        return []


def wm_class(window):
    try:
        return window.get_wm_class()
    except error.XError:
        return None


def viewable(window):
    try:
        return window.get_attributes().map_state == X.IsViewable
    except error.XError:
        return False


def on_top(x, window, cover):
    """Whether window is stacked above cover among the root's children."""
    order = [w.id for w in children(x.screen().root)]
    return order.index(window.id) > order.index(cover.id)


def close_window(x, window):
    """What the window manager sends when the user closes a window."""
    protocols = x.intern_atom("WM_PROTOCOLS")
    delete = x.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                         data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event)
    x.sync()


def client_windows(x):
    """The window manager's list of client windows."""
    root = x.screen().root
    prop = root.get_full_property(x.intern_atom("_NET_CLIENT_LIST"), Xatom.WINDOW)
    return [x.create_resource_object("window", w) for w in (prop.value if prop else [])]


def wm_state(x, window):
    """1 normal, 3 iconic, 0 or None withdrawn (ICCCM's WM_STATE)."""
    atom = x.intern_atom("WM_STATE")
    prop = window.get_full_property(atom, atom)
    return prop.value[0] if prop else None


def window_icon(x, window):
    """The icon the window gives the window manager and task bars (_NET_WM_ICON), or None."""
    prop = window.get_full_property(x.intern_atom("_NET_WM_ICON"), Xatom.CARDINAL)
    return bytes(prop.value.tobytes()) if prop else None


def window_type(x, window):
    try:
        prop = window.get_full_property(x.intern_atom("_NET_WM_WINDOW_TYPE"), X.AnyPropertyType)
    except error.XError:
        return []
    return [x.get_atom_name(a) for a in prop.value] if prop else []


def box(window):
    g = window.get_geometry()
    return g.x, g.y, g.x + g.width, g.y + g.height


def popups(x, accept):
    """Boxes (x0, y0, x1, y1) of the mapped override-redirect windows among the root's children
    that accept(window, its types) takes."""
    found = []
    for window in children(x.screen().root):
        try:
            if (viewable(window) and window.get_attributes().override_redirect
                    and accept(window, set(window_type(x, window)))):
                found.append(box(window))
        except error.XError:
            continue
    return found


MENU_TYPES = {"_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
              "_NET_WM_WINDOW_TYPE_MENU"}


def menu_windows(x):
    """Mapped popup menus: the panel's, or Quenlar's own (which Qt leaves typed as a normal
    window)."""
    return popups(x, lambda w, types: MENU_TYPES & types or (
        wm_class(w) == ("quenlar", "Quenlar") and "_NET_WM_WINDOW_TYPE_TOOLTIP" not in types))


def tooltip_window(x):
    found = popups(x, lambda w, types: "_NET_WM_WINDOW_TYPE_TOOLTIP" in types)
    return found[0] if found else None


def has_focus(x, window):
    return x.get_input_focus().focus == window


def pointer_free(x):
    """Whether no client holds the pointer (a shell's overview or open menu, an animation that
    takes the clicks): only then does a click go to the window under the pointer."""
    root = x.screen().root
    status = root.grab_pointer(False, X.ButtonPressMask, X.GrabModeAsync, X.GrabModeAsync,
                               X.NONE, X.NONE, X.CurrentTime)
    if status == X.GrabSuccess:
        x.ungrab_pointer(X.CurrentTime)
        x.sync()
        return True
    return False


def xdotool(env, *args):
    subprocess.run(["xdotool", *map(str, args)], env=env, check=True, timeout=10)


class XPointer:
    """The X server's real pointer, as a user moves it (buttons as X numbers them)."""

    def __init__(self, env):
        self.env = env

    def move(self, x, y):
        xdotool(self.env, "mousemove", x, y)

    def click(self, x, y, button=1):
        xdotool(self.env, "mousemove", x, y, "click", button)

    def double_click(self, x, y):
        xdotool(self.env, "mousemove", x, y, "click", "--repeat", 2, "--delay", 80, 1)


def click(env, window, x, y, button=1):
    """A click at x, y within window."""
    xdotool(env, "mousemove", "--window", window.id, x, y, "click", button)


def client_size(window):
    geometry = window.get_geometry()
    return geometry.width, geometry.height


def click_centre(env, window):
    width, height = client_size(window)
    click(env, window, width // 2, height // 2)


def frame_box(x, window):
    """The box (x0, y0, x1, y1) of window's frame: the window manager's window around it, or
    window itself when it has none."""
    root = x.screen().root
    while True:
        parent = window.query_tree().parent
        if parent.id == root.id:
            return box(window)
        window = parent


def work_area(x):
    """The window manager's work area of the first desktop, (x, y, width, height): the screen
    less panels and docks."""
    prop = x.screen().root.get_full_property(x.intern_atom("_NET_WORKAREA"), Xatom.CARDINAL)
    return tuple(prop.value[:4]) if prop else None


def bottom_panel(x, height):
    """Maps a dock window along the bottom of the screen that reserves height pixels, as a
    desktop's panel does; the window manager then leaves them out of its work area."""
    screen = x.screen()
    width = screen.width_in_pixels
    top = screen.height_in_pixels - height
    panel = screen.root.create_window(0, top, width, height, 0, screen.root_depth,
                                      background_pixel=screen.black_pixel)
    panel.change_property(x.intern_atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM, 32,
                          [x.intern_atom("_NET_WM_WINDOW_TYPE_DOCK")])
    panel.change_property(x.intern_atom("_NET_WM_STRUT"), Xatom.CARDINAL, 32, [0, 0, 0, height])
    panel.change_property(x.intern_atom("_NET_WM_STRUT_PARTIAL"), Xatom.CARDINAL, 32,
                          [0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, width - 1])
    panel.map()
    x.sync()
    return panel


def _cardinal(window, x, name):
    try:
        prop = window.get_full_property(x.intern_atom(name), Xatom.CARDINAL)
    except error.XError:
        return None
    return prop.value[0] if prop else None


def current_desktop(x):
    """The virtual desktop the user is on (EWMH's _NET_CURRENT_DESKTOP)."""
    return _cardinal(x.screen().root, x, "_NET_CURRENT_DESKTOP")


def desktops(x):
    """How many virtual desktops the window manager keeps."""
    return _cardinal(x.screen().root, x, "_NET_NUMBER_OF_DESKTOPS")


def desktop_of(x, window):
    """The virtual desktop window is on, as its window manager says (_NET_WM_DESKTOP)."""
    return _cardinal(window, x, "_NET_WM_DESKTOP")


def resize_screen(x, width, height):
    """Sets the screen to width x height with RandR, as a monitor that changes does. Xvfb offers
    only the mode it started with, so the new one is made and added to its one output first, all
    on one connection: a mode on no output goes with the client that made it."""
    root = x.screen().root
    resources = root.xrandr_get_screen_resources()
    output, crtc = resources.outputs[0], resources.crtcs[0]
    name = f"{width}x{height}"
    mode = root.xrandr_create_mode(dict(
        id=0, width=width, height=height, dot_clock=0, h_sync_start=width, h_sync_end=width,
        h_total=width, h_skew=0, v_sync_start=height, v_sync_end=height, v_total=height,
        name_length=len(name), flags=0), name).mode
    x.xrandr_add_output_mode(output, mode)
    rotation = x.xrandr_get_crtc_info(crtc, resources.config_timestamp).rotation
    status = x.xrandr_set_crtc_config(crtc, resources.config_timestamp, 0, 0, mode, rotation,
                                      [output]).status
    check(status == 0, f"RandR sets the screen to {name} (status {status})")
    # At 96 dpi, as Xvfb's own screen is.
    root.xrandr_set_screen_size(width, height, round(width * 25.4 / 96),
                                round(height * 25.4 / 96))
    x.sync()
