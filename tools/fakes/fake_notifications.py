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
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.Notifications"
OBJECT_PATH = "/org/freedesktop/Notifications"
IFACE = "org.freedesktop.Notifications"
CONTROL_IFACE = "app.ludrix.e2e.FakeNotifications"
CLOSED_DISMISSED = 2
CLOSED_BY_CALL = 3


def plain(value):
    """A D-Bus value as JSON data; image bytes become their length."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64,
                          dbus.UInt16, dbus.UInt32, dbus.UInt64)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(value)
    if isinstance(value, dbus.ByteArray):
        return {"bytes": len(value)}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        if value and all(isinstance(v, dbus.Byte) for v in value):
            return {"bytes": len(value)}
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    return str(value)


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

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    loop = GLib.MainLoop()
    # Created before the name is taken, so the first caller finds the object.
    server = NotificationServer(bus, args.log, [c for c in args.capabilities.split(",") if c], loop)
    reply = bus.request_name(BUS_NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    if reply != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        print("fake_notifications: %s is already owned" % BUS_NAME, file=sys.stderr)
        return 1

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, sig, loop.quit)
    loop.run()
    del server
    return 0


if __name__ == "__main__":
    sys.exit(main())
