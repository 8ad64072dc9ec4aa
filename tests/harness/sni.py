# SPDX-License-Identifier: MIT
"""The StatusNotifierItem protocol as a tray host meets it on the session bus: the watcher's
names, the forms a registered item's name takes, the item's properties and its dbusmenu."""

from gi.repository import GLib

WATCHER = ("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
           "org.kde.StatusNotifierWatcher")
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
# Where an item registered by its service name alone lives.
ITEM_PATH = "/StatusNotifierItem"


def parse_item(name):
    """(service, path) of a registered item's name: "service", "service/path", or GNOME's
    "service@/path"."""
    service, _, path = name.replace("@/", "/", 1).partition("/")
    return service, "/" + path if path else ITEM_PATH


def items(bus):
    """The items registered with the session's watcher, as (service, path)."""
    return [parse_item(name) for name in bus.get(*WATCHER, "RegisteredStatusNotifierItems") or []]


def watcher_up(bus):
    """Whether a watcher answers for its list of items."""
    return bus.get(*WATCHER, "RegisteredStatusNotifierItems") is not None


def host_registered(bus):
    return bool(bus.get(*WATCHER, "IsStatusNotifierHostRegistered"))


def item_properties(bus, item):
    return bus.get_all(*item, ITEM) or {}


def item_icon(bus, item):
    """What a host draws the item with: its IconName and IconPixmap, or None where the item does
    not answer."""
    properties = item_properties(bus, item)
    return (properties.get("IconName"), properties.get("IconPixmap")) if properties else None


def item_tooltip(bus, item):
    """The title and subtitle of the item's ToolTip, exactly, or None."""
    tip = bus.get(*item, ITEM, "ToolTip")
    return [tip[2], tip[3]] if tip else None


def menu_layout(bus, service, menu):
    """What a host shows of a dbusmenu, in tree order: (id, properties) of every entry that is
    not hidden; none where the menu does not answer (the bus keeps why)."""
    reply = bus.try_call(service, menu, MENU, "GetLayout", "(iias)", (0, -1, []))

    def walk(entry):
        number, properties, children = entry
        if not properties.get("visible", True):
            return []
        return [(number, properties)] + [found for child in children for found in walk(child)]
    return walk(reply[1])[1:] if reply else []


def menu_rows(bus, item):
    """The item's menu as a host shows it: (label, enabled) for each entry, None for a
    separator."""
    menu = bus.get(*item, ITEM, "Menu")
    return [None if properties.get("type") == "separator"
            else (properties.get("label"), properties.get("enabled", True))
            for _, properties in (menu_layout(bus, item[0], menu) if menu else [])]


def menu_entries(bus, service, menu):
    """(id, label) of every labelled entry in a dbusmenu that a host shows, in tree order."""
    return [(number, properties["label"]) for number, properties
            in menu_layout(bus, service, menu) if "label" in properties]


def menu_labels(bus, service, menu):
    return [label for _, label in menu_entries(bus, service, menu)]


def menu_click(bus, item, label):
    """Clicks the item's menu entry of that label, as a host does; whether it was there."""
    menu = bus.get(*item, ITEM, "Menu")
    for number, found in menu_entries(bus, item[0], menu) if menu else []:
        if found == label:
            return bus.try_call(item[0], menu, MENU, "Event", "(isvu)",
                                (number, "clicked", GLib.Variant("i", 0), 0)) is not None
    return False
