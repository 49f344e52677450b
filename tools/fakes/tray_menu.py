#!/usr/bin/python3
"""Reads and drives a tray program's menu over D-Bus, as a panel would.

  tray_menu.py items                 registered StatusNotifierItems, as JSON
  tray_menu.py list                  the menu: [{id, label, toggle_type, toggle_state, enabled, visible}]
  tray_menu.py click LABEL           sends Event(id, "clicked") to the item with that label

The item is found through the StatusNotifierWatcher (the fake one in the
headless desktop). --wait SECONDS polls until an item and its menu answer.
Menu ids are assigned by the exporting library, so items are always looked
up by label. Exit status 2 when no item or no such label is found.
"""
import argparse
import json
import sys
import time

import dbus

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
    slash = item.find("/")
    if slash < 0:
        return item, "/StatusNotifierItem"
    return item[:slash], item[slash:]


def menu_object(bus):
    items = registered_items(bus)
    if not items:
        raise NotFound("no StatusNotifierItem is registered")
    name, path = split_item(items[-1])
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
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("items")
    sub.add_parser("list")
    click_parser = sub.add_parser("click")
    click_parser.add_argument("label")
    args = parser.parse_args()

    bus = dbus.SessionBus()
    try:
        if args.command == "items":
            result = registered_items(bus)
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
