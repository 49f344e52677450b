#!/usr/bin/python3
"""A stand-in StatusNotifierHost: the part of a panel that shows tray icons.

Owns org.kde.StatusNotifierHost-<pid> and registers it with the
StatusNotifierWatcher (again whenever a watcher appears), then waits until
it is ended. A watcher forgets the host when this process leaves the bus, as
it does when a panel quits. It shows nothing.
"""
import os
import signal
import sys

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = "org.kde.StatusNotifierHost-%d" % os.getpid()
    if bus.request_name(name, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        print("fake_host: %s is already owned" % name, file=sys.stderr)
        return 1

    def register(owner):
        if not owner:
            return
        try:
            bus.call_blocking(WATCHER_NAME, WATCHER_PATH, WATCHER_NAME, "RegisterStatusNotifierHost",
                              "s", (name,), timeout=10)
        except dbus.exceptions.DBusException as err:
            print("fake_host: cannot register: %s" % err, file=sys.stderr)

    # Called at once with the current owner, and each time the watcher changes.
    bus.watch_name_owner(WATCHER_NAME, register)

    loop = GLib.MainLoop()
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, sig, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
