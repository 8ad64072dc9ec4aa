# SPDX-License-Identifier: MIT
"""A client of one private message bus, through Gio: method calls and properties with their
values as Python values, never as printed text."""

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PROPERTIES = "org.freedesktop.DBus.Properties"


class Bus:
    def __init__(self, address):
        self.address = address
        # What the last call that failed was told, for a wait that times out to show.
        self.last_error = None
        self.connection = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def close(self):
        if not self.connection.is_closed():
            self.connection.close_sync(None)

    def call(self, name, path, interface, method, signature=None, args=(), timeout=10):
        """The reply's values as a tuple; raises GLib.Error for an error reply."""
        parameters = GLib.Variant(signature, tuple(args)) if signature else None
        reply = self.connection.call_sync(name, path, interface, method, parameters, None,
                                          Gio.DBusCallFlags.NONE, int(timeout * 1000), None)
        return reply.unpack() if reply is not None else ()

    def try_call(self, *args, **kwargs):
        """As call, or None where the peer is not there or answers with an error (kept in
        last_error until a call is answered)."""
        try:
            reply = self.call(*args, **kwargs)
        except GLib.Error as e:
            self.last_error = e
            return None
        self.last_error = None
        return reply

    def answered(self):
        """How the last call fared, for a wait's message."""
        return f"the bus said: {self.last_error.message}" if self.last_error \
            else "the bus answered"

    def get(self, name, path, interface, prop):
        """One property's value, or None where it cannot be read."""
        reply = self.try_call(name, path, PROPERTIES, "Get", "(ss)", (interface, prop))
        return reply[0] if reply else None

    def get_all(self, name, path, interface):
        reply = self.try_call(name, path, PROPERTIES, "GetAll", "(s)", (interface,))
        return reply[0] if reply else None

    def set(self, name, path, interface, prop, value):
        """Sets a property to a GLib.Variant; whether the peer took it."""
        return self.try_call(name, path, PROPERTIES, "Set", "(ssv)", (interface, prop, value)) \
            is not None

    def has_owner(self, name):
        reply = self.try_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "NameHasOwner", "(s)", (name,))
        return bool(reply and reply[0])
