// SPDX-License-Identifier: MIT
// The test extension as GNOME Shell 43 and 44 load it: a script with an init().
const { Clutter, Gio, GLib, Shell } = imports.gi;
const Main = imports.ui.main;

/* testshell.js */

class Extension {
    enable() {
        this._object = exportTestShell();
    }

    disable() {
        this._object.unexport();
        this._object = null;
    }
}

function init() {
    return new Extension();
}
