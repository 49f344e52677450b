"""Fresh after sleep and after a network return: logind's PrepareForSleep(false)
and NetworkManager's connectivity coming back (dbusmock's templates on a
private system bus) each ask the page for one read, once the network is up;
a burst gives one read; with no system bus, or no logind, the program starts
and reads as before and prints nothing."""
import os
import select
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_cli import main  # noqa: E402
from e2e_keyring import store_token  # noqa: E402
from e2e_process import PYTHON, stop_process, wait_until  # noqa: E402
from e2e_standin import READ_TOKEN  # noqa: E402
from e2e_tray import TrayCase  # noqa: E402
from e2e_tray_menu import tray_click  # noqa: E402
from private_session import bus_config  # noqa: E402

LOGIND = ("org.freedesktop.login1", "/org/freedesktop/login1")
NM = ("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager")
MOCK_IFACE = "org.freedesktop.DBus.Mock"
# NetworkManager's NMState and NMConnectivityState values.
NM_STATE_DISCONNECTED, NM_STATE_CONNECTED_GLOBAL = 20, 70
NM_CONNECTIVITY_NONE, NM_CONNECTIVITY_FULL = 1, 4


class SystemBus:
    """A private dbus-daemon standing in for the system bus, with dbusmock's
    templates on it, and a monitor of the match rules clients add (so a test
    knows when the program listens for logind's signal)."""

    def __init__(self, templates):
        self.dir = os.path.join(os.environ["LUDRIX_E2E_DESKTOP_DIR"], "system-bus")
        os.makedirs(self.dir, exist_ok=True)
        conf = os.path.join(self.dir, "system.conf")
        with open(conf, "w") as f:
            f.write(bus_config("system", self.dir))
        self.procs = []
        self.log = open(os.path.join(self.dir, "bus.log"), "a")
        self.daemon = self._spawn(["dbus-daemon", "--config-file=" + conf, "--nofork", "--print-address=1"],
                                  stdout=subprocess.PIPE)
        ready, _, _ = select.select([self.daemon.stdout], [], [], 15)
        if not ready:
            self.stop()
            raise AssertionError("the private system bus did not start")
        self.address = self.daemon.stdout.readline().decode().strip()
        self.env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)
        self.match_rules = []
        monitor = self._spawn(["dbus-monitor", "--address", self.address,
                               "type='method_call',interface='org.freedesktop.DBus',member='AddMatch'"],
                              stdout=subprocess.PIPE)
        threading.Thread(target=self._pump, args=(monitor.stdout,), daemon=True).start()
        for template, (name, _path) in templates:
            self._spawn([PYTHON, "-m", "dbusmock", "--system", "--template", template])
            wait_until(lambda: self._has_owner(name), 20, what="%s on the private system bus" % name)

    def _spawn(self, cmd, stdout=None):
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=stdout or self.log, stderr=self.log,
                                env=getattr(self, "env", None))
        self.procs.append(proc)
        return proc

    def _pump(self, stream):
        for line in iter(stream.readline, b""):
            self.match_rules.append(line.decode(errors="replace"))

    def _bus(self):
        import dbus
        if not hasattr(self, "_connection"):
            self._connection = dbus.bus.BusConnection(self.address)
        return self._connection

    def _has_owner(self, name):
        return bool(self._bus().call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                              "NameHasOwner", "s", (name,), timeout=5))

    def mock_call(self, target, method, signature, args):
        return self._bus().call_blocking(target[0], target[1], MOCK_IFACE, method, signature, args, timeout=10)

    def listening_for_wake(self):
        return any("member='PrepareForSleep'" in line for line in self.match_rules)

    def wake(self):
        import dbus
        self.mock_call(LOGIND, "EmitSignal", "sssav",
                       ("org.freedesktop.login1.Manager", "PrepareForSleep", "b", [dbus.Boolean(False)]))

    def set_online(self, online):
        # Both, so that either of GLib's readings of NetworkManager (state, or
        # connectivity alone) sees the same.
        self.mock_call(NM, "SetGlobalConnectionState", "u",
                       (NM_STATE_CONNECTED_GLOBAL if online else NM_STATE_DISCONNECTED,))
        self.mock_call(NM, "SetConnectivity", "u", (NM_CONNECTIVITY_FULL if online else NM_CONNECTIVITY_NONE,))

    def stop(self):
        for proc in reversed(self.procs):
            stop_process(proc)
            if proc.stdout:
                proc.stdout.close()
        self.log.close()


class WakeCase(TrayCase):
    templates = (("logind", LOGIND), ("networkmanager", NM))

    def setUp(self):
        super().setUp()
        store_token(READ_TOKEN)
        self.system = SystemBus(self.templates) if self.templates else None
        env = dict(self.system.env) if self.system else {}
        env["GIO_USE_NETWORK_MONITOR"] = "networkmanager"
        before = self.standin.reads_completed()
        self.tray = self.start(env=self.tray_env(env))
        self.tray.wait_tray_ready()
        wait_until(lambda: self.standin.reads_completed() > before, 30, what="the baseline read")

    def tray_env(self, env):
        return env

    def tearDown(self):
        super().tearDown()
        if self.system:
            self.system.stop()

    def reads(self):
        return self.standin.reads_completed()

    def wait_reads(self, count, what):
        wait_until(lambda: self.reads() >= count, 30, what=what)

    def in_flight(self):
        # A read asks for the metrics first and the apps last.
        return self.standin.count("/api/v1/metrics") - self.reads()

    def assert_exactly(self, count):
        """The reads so far are exactly count. A tray Refresh is sent after
        them: the program handles the earlier signals first, so a read they
        asked for has started before the Refresh's read is done. Once that
        one is done and none is in flight, the total must be count + 1."""
        self.assertEqual(tray_click("Refresh"), 0)
        wait_until(lambda: self.reads() >= count + 1 and self.in_flight() == 0, 30,
                   what="the read of the tray's Refresh")
        self.assertEqual(self.reads(), count + 1)

    def assert_silent(self):
        out, err = self.tray.output()
        self.assertEqual((out, err), ("", ""))


class Wake(WakeCase):
    def setUp(self):
        super().setUp()
        wait_until(self.system.listening_for_wake, 20, what="the program to listen for PrepareForSleep")

    def test_a_wake_asks_for_one_read(self):
        before = self.reads()
        self.system.wake()
        self.wait_reads(before + 1, "the read after the wake")
        self.assert_exactly(before + 1)
        self.assert_silent()

    def test_a_burst_of_wakes_and_network_notices_gives_one_read(self):
        before = self.reads()
        for _ in range(4):
            self.system.wake()
            self.system.set_online(True)  # changes nothing: still online
        self.wait_reads(before + 1, "the read after the burst")
        self.assert_exactly(before + 1)

    def test_a_wake_offline_waits_for_the_network_and_a_return_reads_once(self):
        before = self.reads()
        self.system.set_online(False)
        self.system.wake()
        self.system.wake()
        # Offline: nothing yet (the Refresh's read is the only one).
        self.assert_exactly(before)
        self.system.set_online(True)
        self.wait_reads(before + 2, "the read once the network is back")
        self.assert_exactly(before + 2)

    def test_the_network_coming_back_alone_reads_once(self):
        before = self.reads()
        self.system.set_online(False)
        self.assert_exactly(before)
        self.system.set_online(True)
        self.wait_reads(before + 2, "the read once the network is back")
        self.assert_exactly(before + 2)
        self.assert_silent()


class NoSystemBus(WakeCase):
    """No system bus at all: the address names a socket nobody listens on."""
    templates = ()

    def tray_env(self, env):
        env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=%s/no-system-bus" % os.environ["LUDRIX_E2E_DESKTOP_DIR"]
        return env

    def test_the_program_starts_reads_and_prints_nothing(self):
        self.assert_exactly(self.reads())
        self.assert_silent()


class NoLogind(WakeCase):
    """A system bus with NetworkManager but no logind."""
    templates = (("networkmanager", NM),)

    def test_the_program_starts_reads_and_prints_nothing(self):
        self.assert_exactly(self.reads())
        self.assert_silent()


if __name__ == "__main__":
    main()
