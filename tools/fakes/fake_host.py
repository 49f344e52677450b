#!/usr/bin/python3
"""A stand-in StatusNotifierHost: the part of a panel that shows tray icons.

Owns org.kde.StatusNotifierHost-<pid> and registers it with the
StatusNotifierWatcher (again whenever a watcher appears), then waits until
it is ended. A watcher forgets the host when this process leaves the bus, as
it does when a panel quits. It shows nothing.
"""
import os
import sys

import dbus
from gi.repository import GLib

from fakebus import serve

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"


def main():
    name = "org.kde.StatusNotifierHost-%d" % os.getpid()

    def start(bus, _loop):
        def register(owner):
            if not owner:
                return
            try:
                bus.call_blocking(WATCHER_NAME, WATCHER_PATH, WATCHER_NAME, "RegisterStatusNotifierHost",
                                  "s", (name,), timeout=10)
            except dbus.exceptions.DBusException as err:
                print("fake_host: cannot register: %s" % err, file=sys.stderr)

        def watch():
            # Called at once with the current owner, and each time the watcher
            # changes; from the loop, so the host's name is taken by then.
            bus.watch_name_owner(WATCHER_NAME, register)
            return GLib.SOURCE_REMOVE

        GLib.idle_add(watch)

    return serve("fake_host", name, start)


if __name__ == "__main__":
    sys.exit(main())
