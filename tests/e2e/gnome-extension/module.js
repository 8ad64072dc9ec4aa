// SPDX-License-Identifier: MIT
// The test extension as GNOME Shell 45 and later load it: an ES module whose default export is
// the extension.
import Clutter from 'gi://Clutter';
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Shell from 'gi://Shell';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import { Extension } from 'resource:///org/gnome/shell/extensions/extension.js';

/* testshell.js */

export default class QuenlarTestExtension extends Extension {
    enable() {
        this._object = exportTestShell();
    }

    disable() {
        this._object.unexport();
        this._object = null;
    }
}
