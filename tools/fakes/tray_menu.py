#!/usr/bin/python3
"""Reads and drives a tray program's menu over D-Bus, as a panel would.

  tray_menu.py items                 registered StatusNotifierItems, as JSON
  tray_menu.py props                 the item: {"item": "<bus name><path>", "properties": {...}}
  tray_menu.py list                  the menu: [{id, label, toggle_type, toggle_state, enabled, visible}]
  tray_menu.py click LABEL           sends Event(id, "clicked") to the item with that label

The item is found through the StatusNotifierWatcher (the fake one in the
headless desktop), or, with --bus-name NAME, on the connection that owns NAME
(a program's own name), for a desktop with no watcher at all: the item
exports itself all the same. --wait SECONDS polls until an item and its menu
answer.
Menu ids are assigned by the exporting library, so items are always looked
up by label. Exit status 2 when no item or no such label is found.
"""
import argparse
import json
import sys
import time
from xml.etree import ElementTree

import dbus

from fakebus import plain

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"
PROPS_IFACE = "org.freedesktop.DBus.Properties"


class NotFound(Exception):
    pass


def registered_items(bus):
    watcher = bus.get_object(WATCHER_NAME, WATCHER_PATH)
    items = watcher.Get(WATCHER_NAME, "RegisteredStatusNotifierItems", dbus_interface=PROPS_IFACE)
    return [str(i) for i in items]


def split_item(item):
    # GNOME's AppIndicator extension lists items as "<bus name>@<path>".
    if "@/" in item:
        name, path = item.split("@", 1)
        return name, path
    slash = item.find("/")
    if slash < 0:
        return item, "/StatusNotifierItem"
    return item[:slash], item[slash:]


# Set by --bus-name: look for the item on that name's connection instead.
OWNER = None


def exported_item(bus, name, path="/"):
    """The first object path under `path` on `name` that is a StatusNotifierItem."""
    xml = bus.get_object(name, path).Introspect(dbus_interface="org.freedesktop.DBus.Introspectable")
    root = ElementTree.fromstring(str(xml))
    if any(i.get("name") == ITEM_IFACE for i in root.findall("interface")):
        return path
    for node in root.findall("node"):
        child = node.get("name")
        found = exported_item(bus, name, path.rstrip("/") + "/" + child)
        if found:
            return found
    return None


def find_item(bus):
    """(bus name, object path) of the item."""
    if OWNER:
        try:
            unique = str(bus.get_name_owner(OWNER))
        except dbus.exceptions.DBusException as err:
            raise NotFound("%s has no owner" % OWNER) from err
        path = exported_item(bus, unique)
        if not path:
            raise NotFound("%s exports no StatusNotifierItem" % OWNER)
        return unique, path
    items = registered_items(bus)
    if not items:
        raise NotFound("no StatusNotifierItem is registered")
    return split_item(items[-1])


def item_properties(bus):
    name, path = find_item(bus)
    props = bus.get_object(name, path).GetAll(ITEM_IFACE, dbus_interface=PROPS_IFACE)
    return {"item": name + path, "properties": {str(k): plain(v) for k, v in props.items()}}


def menu_object(bus):
    name, path = find_item(bus)
    item = bus.get_object(name, path)
    menu_path = item.Get(ITEM_IFACE, "Menu", dbus_interface=PROPS_IFACE)
    return bus.get_object(name, str(menu_path))


def plain_label(label):
    # GTK exports mnemonics as "_X"; "__" stands for a literal underscore.
    return label.replace("__", "\0").replace("_", "").replace("\0", "_")


def layout(bus):
    menu = menu_object(bus)
    _revision, root = menu.GetLayout(0, -1, dbus.Array([], signature="s"),
                                     dbus_interface=MENU_IFACE)
    entries = []
    for child in root[2]:
        cid, props, _children = child
        entries.append({
            "id": int(cid),
            "label": plain_label(str(props.get("label", ""))),
            "type": str(props.get("type", "standard")),
            "toggle_type": str(props.get("toggle-type", "")),
            "toggle_state": int(props.get("toggle-state", -1)) if "toggle-state" in props else None,
            "enabled": bool(props.get("enabled", True)),
            "visible": bool(props.get("visible", True)),
        })
    return menu, entries


def find_entry(bus, label):
    menu, entries = layout(bus)
    for entry in entries:
        if entry["label"] == label:
            return menu, entry
    raise NotFound("no menu item labelled %r (have %s)" % (label, [e["label"] for e in entries]))


def click(menu, entry):
    # Sent once, never retried: a repeated "clicked" would flip a check item back.
    menu.Event(dbus.Int32(entry["id"]), "clicked", dbus.Int32(0, variant_level=1),
               dbus.UInt32(int(time.time()) & 0xFFFFFFFF), dbus_interface=MENU_IFACE)
    return entry


def with_wait(seconds, action):
    deadline = time.monotonic() + seconds
    while True:
        try:
            return action()
        except (NotFound, dbus.exceptions.DBusException) as err:
            if time.monotonic() >= deadline:
                raise NotFound(str(err)) from err
            time.sleep(0.1)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--wait", type=float, default=0.0,
                        help="keep trying this many seconds until the item answers")
    parser.add_argument("--bus-name", help="find the item on the connection owning this name")
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("items")
    sub.add_parser("props")
    sub.add_parser("list")
    click_parser = sub.add_parser("click")
    click_parser.add_argument("label")
    args = parser.parse_args()
    global OWNER
    OWNER = args.bus_name

    bus = dbus.SessionBus()
    try:
        if args.command == "items":
            result = registered_items(bus)
        elif args.command == "props":
            result = with_wait(args.wait, lambda: item_properties(bus))
        elif args.command == "list":
            result = with_wait(args.wait, lambda: layout(bus)[1])
        else:
            menu, entry = with_wait(args.wait, lambda: find_entry(bus, args.label))
            try:
                result = click(menu, entry)
            except dbus.exceptions.DBusException as err:
                # "Quit" may end the program before it answers the event.
                print("tray_menu: no answer to the click: %s" % err.get_dbus_name(), file=sys.stderr)
                return 3
    except NotFound as err:
        print("tray_menu: %s" % err, file=sys.stderr)
        return 2
    print(json.dumps(result, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
