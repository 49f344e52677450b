#!/usr/bin/python3
"""A stand-in StatusNotifierWatcher for the headless desktop.

Owns org.kde.StatusNotifierWatcher so that tray programs export their icon
and menu over D-Bus (StatusNotifierItem + com.canonical.dbusmenu) instead of
falling back to an XEmbed icon nobody can see. It records each registered
item as "<bus name><object path>" and forgets it when its owner leaves the
bus. By default it claims a host is present so items consider themselves
shown; with --no-host it reports a host only once one registers through
RegisterStatusNotifierHost (and none after its last host leaves the bus),
as a watcher does with no panel running.

Tests steer it through app.ludrix.e2e.FakeWatcher: Quit() ends it, so the
desktop is left with no watcher at all.
"""
import argparse
import sys

import dbus
import dbus.service
from gi.repository import GLib

from fakebus import serve

BUS_NAME = "org.kde.StatusNotifierWatcher"
OBJECT_PATH = "/StatusNotifierWatcher"
IFACE = "org.kde.StatusNotifierWatcher"
PROPS_IFACE = "org.freedesktop.DBus.Properties"
DEFAULT_ITEM_PATH = "/StatusNotifierItem"
CONTROL_IFACE = "app.ludrix.e2e.FakeWatcher"


class Watcher(dbus.service.Object):
    def __init__(self, bus, claim_host, on_quit):
        super().__init__(bus, OBJECT_PATH)
        self._bus = bus
        self._claim_host = claim_host
        self._on_quit = on_quit
        self._items = []  # "<bus name><path>", in registration order
        self._hosts = []  # (service, sender)
        bus.add_signal_receiver(self._on_owner_changed, signal_name="NameOwnerChanged",
                                dbus_interface="org.freedesktop.DBus",
                                path="/org/freedesktop/DBus")

    def _on_owner_changed(self, name, old_owner, new_owner):
        if new_owner:
            return
        gone = [item for item in self._items
                if item.split("/", 1)[0] in (name, old_owner)]
        for item in gone:
            self._items.remove(item)
            self.StatusNotifierItemUnregistered(item)
        hosts = [h for h in self._hosts if h[0] in (name, old_owner) or h[1] in (name, old_owner)]
        for host in hosts:
            self._hosts.remove(host)
        if hosts and not self._host_present():
            self.StatusNotifierHostUnregistered()

    def _host_present(self):
        return self._claim_host or bool(self._hosts)

    @dbus.service.method(IFACE, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # Items pass either their object path (then the sender is the bus name)
        # or a bus name (then the path is the conventional one).
        if service.startswith("/"):
            item = "%s%s" % (sender, service)
        else:
            item = "%s%s" % (service, DEFAULT_ITEM_PATH)
        if item not in self._items:
            self._items.append(item)
        self.StatusNotifierItemRegistered(item)

    @dbus.service.method(IFACE, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierHost(self, service, sender=None):
        if (service, sender) not in self._hosts:
            self._hosts.append((service, sender))
        self.StatusNotifierHostRegistered()

    @dbus.service.signal(IFACE, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.signal(IFACE, signature="s")
    def StatusNotifierItemUnregistered(self, item):
        pass

    @dbus.service.signal(IFACE, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.signal(IFACE, signature="")
    def StatusNotifierHostUnregistered(self):
        pass

    @dbus.service.method(CONTROL_IFACE, in_signature="", out_signature="")
    def Quit(self):
        # After the reply has gone out, so the caller is not left waiting.
        GLib.idle_add(self._on_quit)

    def _properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self._items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(self._host_present()),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPS_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        props = self._properties()
        if interface != IFACE or name not in props:
            raise dbus.exceptions.DBusException(
                "no property %s.%s" % (interface, name),
                name="org.freedesktop.DBus.Error.UnknownProperty")
        return props[name]

    @dbus.service.method(PROPS_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface != IFACE:
            return dbus.Dictionary({}, signature="sv")
        return dbus.Dictionary(self._properties(), signature="sv")

    @dbus.service.method(PROPS_IFACE, in_signature="ssv", out_signature="")
    def Set(self, interface, name, value):
        raise dbus.exceptions.DBusException(
            "read-only property", name="org.freedesktop.DBus.Error.PropertyReadOnly")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--no-host", action="store_true",
                        help="report no host until one registers")
    args = parser.parse_args()
    return serve("fake_watcher", BUS_NAME,
                 lambda bus, loop: Watcher(bus, claim_host=not args.no_host, on_quit=loop.quit))


if __name__ == "__main__":
    sys.exit(main())
