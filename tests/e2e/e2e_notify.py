"""Notifications: what the fake notification server (tools/fakes/
fake_notifications.py) logged, its control calls (capabilities, a click), and
a server of the test's own to restart it."""
import json
import os
import subprocess

from e2e_bus import bus_name_has_owner
from e2e_process import FAKES, PYTHON, stop_process, wait_until

NOTIFY_NAME = "org.freedesktop.Notifications"
NOTIFY_PATH = "/org/freedesktop/Notifications"
NOTIFY_CONTROL = "app.ludrix.e2e.FakeNotifications"


class NotificationLog:
    """The notifications shown since this object was made."""

    def __init__(self):
        self.path = os.environ["LUDRIX_E2E_NOTIFY_LOG"]
        self.start = os.path.getsize(self.path)

    def entries(self):
        with open(self.path, encoding="utf-8") as log:
            log.seek(self.start)
            return [json.loads(line) for line in log.read().splitlines() if line.strip()]


def notification_server_call(method, signature="", args=()):
    """Calls the fake notification server's control interface
    (tools/fakes/fake_notifications.py): SetCapabilities, Invoke, Quit."""
    import dbus  # python3-dbus: /usr/bin/python3 has it
    bus = dbus.SessionBus()
    return bus.call_blocking(NOTIFY_NAME, NOTIFY_PATH, NOTIFY_CONTROL, method, signature, args, timeout=10)


def set_notification_capabilities(capabilities):
    notification_server_call("SetCapabilities", "as", (list(capabilities),))


def click_notification(nid, action="default", token=""):
    """What the server does when the user clicks: ActivationToken (when
    given), ActionInvoked, NotificationClosed (dismissed)."""
    notification_server_call("Invoke", "uss", (nid, action, token))


class NotificationServer:
    """A fake notification server this test started itself (after ending
    the one desktop-env.sh started, to restart it); logs to the same file."""

    def __init__(self, capabilities=("body",)):
        self.proc = subprocess.Popen(
            [PYTHON, os.path.join(FAKES, "fake_notifications.py"), "--log", os.environ["LUDRIX_E2E_NOTIFY_LOG"],
             "--capabilities", ",".join(capabilities)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        wait_until(lambda: bus_name_has_owner(NOTIFY_NAME) or self.proc.poll() is not None, 20,
                   what="the notification server to take its name")
        if self.proc.poll() is not None:
            raise AssertionError("the notification server ended: %s" % self.proc.stderr.read())

    def stop(self):
        stop_process(self.proc)
        self.proc.stderr.close()


def quit_notification_server():
    """Ends whichever fake notification server holds the name."""
    notification_server_call("Quit")
    wait_until(lambda: not bus_name_has_owner(NOTIFY_NAME), 10, what="the notification server to leave the bus")
