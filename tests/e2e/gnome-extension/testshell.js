// SPDX-License-Identifier: MIT
// Test-only: lets the end-to-end tests click as a user does (a virtual pointer the shell takes
// for a real one), capture the screen and list the windows, through the session bus. Shared by
// both forms of the extension (legacy.js, module.js), which the harness completes with it; it
// uses the names they import.

const INTERFACE = `
<node>
  <interface name="io.github.quenlar.TestShell">
    <method name="Move"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Click">
      <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/>
    </method>
    <method name="Screenshot"><arg type="s" direction="in"/></method>
    <method name="Windows"><arg type="a(sbbb)" direction="out"/></method>
    <method name="Display">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>`;

class TestShell {
    constructor() {
        const seat = Clutter.get_default_backend().get_default_seat();
        this._pointer = seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
    }

    Move(x, y) {
        this._pointer.notify_absolute_motion(GLib.get_monotonic_time(), x, y);
    }

    Click(x, y, button) {
        this.Move(x, y);
        const now = GLib.get_monotonic_time();
        this._pointer.notify_button(now, button, Clutter.ButtonState.PRESSED);
        this._pointer.notify_button(now + 50000, button, Clutter.ButtonState.RELEASED);
    }

    ScreenshotAsync([path], invocation) {
        const stream = Gio.File.new_for_path(path).replace(null, false,
            Gio.FileCreateFlags.NONE, null);
        new Shell.Screenshot().screenshot(false, stream, (shooter, result) => {
            shooter.screenshot_finish(result);
            stream.close(null);
            invocation.return_value(null);
        });
    }

    // Title, minimised, has the focus, shown.
    Windows() {
        return global.get_window_actors().map(actor => {
            const window = actor.get_meta_window();
            return [window.get_title() || '', window.minimized, window.has_focus(),
                actor.visible && !window.minimized];
        });
    }

    // The X display the shell's XWayland serves, and the file that lets clients in.
    Display() {
        return [GLib.getenv('DISPLAY') || '', GLib.getenv('XAUTHORITY') || ''];
    }
}

// Listens on the session bus; what the extension's disable() unexports.
function exportTestShell() {
    // The shell opens in the overview, which would cover the windows.
    if (Main.layoutManager._startingUp)
        Main.layoutManager.connect('startup-complete', () => Main.overview.hide());
    else
        Main.overview.hide();
    const object = Gio.DBusExportedObject.wrapJSObject(INTERFACE, new TestShell());
    object.export(Gio.DBus.session, '/io/github/quenlar/TestShell');
    return object;
}
