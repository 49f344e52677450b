#!/usr/bin/python3
"""A stand-in desktop notification server for the headless desktop.

Owns org.freedesktop.Notifications on the session bus and appends every
Notify call to a log file as one JSON line {"id", "summary", "body",
"app_name", "app_icon", "actions", "hints"}, so tests can see exactly what a
program announced. It answers at once: a server that holds the name and never
replies stalls libnotify for ~25 s.

A control interface (app.ludrix.e2e.FakeNotifications on the same object)
lets a test play the user and the server: SetCapabilities(as) changes what
GetCapabilities answers (default ["body"], or --capabilities), Invoke(u id,
s action, s token) does what a server does when the user clicks a
notification (ActivationToken when the token is not empty, ActionInvoked,
then NotificationClosed as dismissed), and Quit() ends the server, so a test
can restart it.
"""
import argparse
import json
import sys

import dbus
import dbus.service
from gi.repository import GLib

from fakebus import plain, serve

BUS_NAME = "org.freedesktop.Notifications"
OBJECT_PATH = "/org/freedesktop/Notifications"
IFACE = "org.freedesktop.Notifications"
CONTROL_IFACE = "app.ludrix.e2e.FakeNotifications"
CLOSED_DISMISSED = 2
CLOSED_BY_CALL = 3


class NotificationServer(dbus.service.Object):
    def __init__(self, bus, log_path, capabilities, loop):
        super().__init__(bus, OBJECT_PATH)
        self._log_path = log_path
        self._next_id = 1
        self._capabilities = list(capabilities)
        self._loop = loop

    @dbus.service.method(IFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
        if replaces_id:
            nid = int(replaces_id)
        else:
            nid = self._next_id
            self._next_id += 1
        record = {"id": nid, "summary": str(summary), "body": str(body), "app_name": str(app_name),
                  "app_icon": str(app_icon), "actions": [str(a) for a in actions],
                  "hints": plain(hints)}
        # One write per line so a reader never sees half a record.
        with open(self._log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(record, ensure_ascii=False) + "\n")
        return dbus.UInt32(nid)

    @dbus.service.method(IFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return dbus.Array(self._capabilities, signature="s")

    @dbus.service.method(IFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("ludrix-e2e-notifications", "ludrix", "1.0", "1.2")

    @dbus.service.method(IFACE, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        self.NotificationClosed(nid, CLOSED_BY_CALL)

    @dbus.service.signal(IFACE, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass

    @dbus.service.signal(IFACE, signature="us")
    def ActionInvoked(self, nid, action_key):
        pass

    @dbus.service.signal(IFACE, signature="us")
    def ActivationToken(self, nid, token):
        pass

    # ---- control, for the tests ------------------------------------------
    @dbus.service.method(CONTROL_IFACE, in_signature="as", out_signature="")
    def SetCapabilities(self, capabilities):
        self._capabilities = [str(c) for c in capabilities]

    @dbus.service.method(CONTROL_IFACE, in_signature="uss", out_signature="")
    def Invoke(self, nid, action_key, token):
        if token:
            self.ActivationToken(nid, token)
        self.ActionInvoked(nid, action_key)
        self.NotificationClosed(nid, CLOSED_DISMISSED)

    @dbus.service.method(CONTROL_IFACE, in_signature="", out_signature="")
    def Quit(self):
        # After the reply has gone out.
        GLib.idle_add(self._loop.quit)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--log", required=True, help="file that receives one JSON line per Notify")
    parser.add_argument("--capabilities", default="body",
                        help="comma-separated answer of GetCapabilities (default: body)")
    args = parser.parse_args()

    capabilities = [c for c in args.capabilities.split(",") if c]
    return serve("fake_notifications", BUS_NAME,
                 lambda bus, loop: NotificationServer(bus, args.log, capabilities, loop))


if __name__ == "__main__":
    sys.exit(main())
