"""What the desktop fakes share: D-Bus values turned into JSON data, and the
life of a small service that owns one name on the session bus until it is
told to end (SIGTERM, SIGINT, SIGHUP, or its own Quit)."""
import signal
import sys

import dbus
import dbus.mainloop.glib
from gi.repository import GLib


def plain(value):
    """A D-Bus value as JSON data; byte arrays (images) become their length."""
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


def serve(prog, name, start):
    """Owns `name` on the session bus and runs until a signal or the loop's
    quit. start(bus, loop) runs before the name is taken (so the first caller
    finds the service's objects) and returns what must live as long as the
    loop. Returns the exit status: 1 when the name is owned already."""
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    loop = GLib.MainLoop()
    service = start(bus, loop)
    if bus.request_name(name, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        print("%s: %s is already owned" % (prog, name), file=sys.stderr)
        return 1
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, sig, loop.quit)
    loop.run()
    del service
    return 0
