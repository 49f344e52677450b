#!/usr/bin/python3
"""A stand-in StatusNotifierWatcher for the headless desktop.

Owns org.kde.StatusNotifierWatcher so that tray programs export their icon
and menu over D-Bus (StatusNotifierItem + com.canonical.dbusmenu) instead of
falling back to an XEmbed icon nobody can see. It records each registered
item as "<bus name><object path>" and forgets it when its owner leaves the
bus, and it claims a host is present so items consider themselves shown.
"""
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.kde.StatusNotifierWatcher"
OBJECT_PATH = "/StatusNotifierWatcher"
IFACE = "org.kde.StatusNotifierWatcher"
PROPS_IFACE = "org.freedesktop.DBus.Properties"
DEFAULT_ITEM_PATH = "/StatusNotifierItem"


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, OBJECT_PATH)
        self._bus = bus
        self._items = []  # "<bus name><path>", in registration order
        self._hosts = []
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
        if service not in self._hosts:
            self._hosts.append(service)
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

    def _properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self._items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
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
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    reply = bus.request_name(BUS_NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    if reply != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        print("fake_watcher: %s is already owned" % BUS_NAME, file=sys.stderr)
        return 1
    loop = GLib.MainLoop()
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, sig, loop.quit)
    loop.run()
    del watcher
    return 0


if __name__ == "__main__":
    sys.exit(main())
