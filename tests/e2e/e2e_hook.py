"""The program's test hook (hook builds only): a private D-Bus object on the
program's own bus name (src/platform/linux/README.md), called here with the
"not there yet" errors told apart from real failures."""
from e2e_app import APP_ID

HOOK_PATH = "/app/ludrix/tray/TestHook"
HOOK_IFACE = "app.ludrix.tray.TestHook"
_NOT_READY = ("org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
              "org.freedesktop.DBus.Error.UnknownObject", "org.freedesktop.DBus.Error.UnknownMethod",
              "org.freedesktop.DBus.Error.UnknownInterface")
_bus = None


class HookNotReady(Exception):
    pass


def hook_call(method, *args, timeout=15, pid=None):
    """Calls a method of the test hook on the program holding the app's bus
    name (and, with pid, only if that process holds it)."""
    import dbus  # python3-dbus: /usr/bin/python3 has it
    global _bus
    if _bus is None:
        _bus = dbus.SessionBus()
    try:
        if pid is not None:
            owner = _bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "GetConnectionUnixProcessID", "s", (APP_ID,), timeout=5)
            if int(owner) != pid:
                raise HookNotReady("%s is held by process %s, not %s" % (APP_ID, owner, pid))
        proxy = _bus.get_object(APP_ID, HOOK_PATH, introspect=False)
        return proxy.get_dbus_method(method, HOOK_IFACE)(*args, timeout=timeout)
    except dbus.exceptions.DBusException as err:
        if err.get_dbus_name() in _NOT_READY:
            raise HookNotReady(err.get_dbus_message()) from err
        raise AssertionError("test hook %s failed: %s: %s"
                             % (method, err.get_dbus_name(), err.get_dbus_message())) from err
