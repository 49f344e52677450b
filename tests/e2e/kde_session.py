"""KDE Plasma (5 or 6) in a session of its own (private_session.PrivateSession), on
X11 (Xvfb + kwin_x11) or on KWin's virtual Wayland output, with kded (whose
module is the StatusNotifierWatcher) and plasmashell, which makes its default
panel with the system tray on first start. Also what the tests read off it:
KWin's screenshots, the windows KWin manages, and the tray glyph in a
screenshot of the panel.

Everything is started through the session, so it is stopped by PID with it.
"""
import glob
import os
import re
import shutil
import subprocess
import threading

from e2e_process import missing_tool, wait_until

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
SCREEN = (1280, 800)
COLOR_SCHEMES = "/usr/share/color-schemes"
# Breeze as Plasma ships it: the Plasma style and the colour scheme of the
# light and the dark global theme.
THEMES = {"light": ("default", "BreezeLight"), "dark": ("breeze-dark", "BreezeDark")}
SYMBOLIC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "icons", "hicolor", "symbolic",
                        "apps", "app.ludrix.tray-symbolic.svg")


def kded():
    """kded6 (Plasma 6, Debian 13) or kded5 (Plasma 5, Debian 12)."""
    return next((name for name in ("kded6", "kded5") if shutil.which(name)), None)


def activity_manager():
    """kactivitymanagerd, as the bus would start it."""
    for service in glob.glob("/usr/share/dbus-1/services/org.kde.ActivityManager.service"):
        with open(service, encoding="utf-8") as f:
            match = re.search(r"^Exec=(\S+)", f.read(), re.M)
        if match and os.path.exists(match.group(1)):
            return match.group(1)
    return None


def missing(platform):
    if not kded():
        return "kded5/kded6 is not installed"
    if not activity_manager():
        return "kactivitymanagerd is not installed"
    tools = ["plasmashell"] + (["Xvfb", "kwin_x11", "import"] if platform == "x11" else ["kwin_wayland"])
    absent = missing_tool(*tools)
    if absent:
        return absent
    for _style, scheme in THEMES.values():
        if not os.path.exists(os.path.join(COLOR_SCHEMES, scheme + ".colors")):
            return "the colour scheme %s is not installed" % scheme
    if platform == "wayland" and not glob.glob("/usr/lib/*/qt[56]/plugins/platforms/libqwayland-generic.so"):
        return "Qt's Wayland platform plugin (qtwayland5) is not installed"
    return None


def start_xvfb(session):
    """A display of the session's own (a free number picked by Xvfb),
    stopped with the session; returns its name."""
    # Xvfb writes the number and then a newline, in two writes: a file, read
    # once the line is whole, never refuses the second one as a closed pipe would.
    number_file = os.path.join(session.dir, "display")
    with open(number_file, "w") as out, open(os.path.join(session.logs, "xvfb.log"), "a") as log:
        proc = subprocess.Popen(["Xvfb", "-displayfd", str(out.fileno()), "-nolisten", "tcp", "-screen", "0",
                                 "%dx%dx24" % SCREEN, "+extension", "GLX"],
                                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                pass_fds=(out.fileno(),))
    session.procs.append(proc)

    def number():
        if proc.poll() is not None:
            raise AssertionError("Xvfb ended: %s" % session.log("xvfb.log")[-1000:])
        with open(number_file) as f:
            line = f.read()
        return line.strip() if line.endswith("\n") else None

    return ":" + wait_until(number, 20, what="Xvfb to pick a display")



class NoScreenshots(Exception):
    """This session's compositor cannot be photographed: what the panel draws
    cannot be measured (seen with KWin 6.3's virtual Wayland output)."""

class Plasma:
    """The compositor, kded5 and plasmashell of one session."""

    def __init__(self, session, platform):
        self.s = session
        self.platform = platform
        self.shell = None
        self.theme = None
        s = session
        s.env.update({"XDG_CURRENT_DESKTOP": "KDE", "KDE_FULL_SESSION": "true", "KDE_SESSION_VERSION": kded()[-1],
                      "LIBGL_ALWAYS_SOFTWARE": "1"})
        if platform == "x11":
            s.env.update({"XDG_SESSION_TYPE": "x11", "DESKTOP_SESSION": "plasma", "QT_QPA_PLATFORM": "xcb",
                          "QT_XCB_GL_INTEGRATION": "xcb_glx"})
            s.env["DISPLAY"] = start_xvfb(s)
            s.popen(["kwin_x11"], "kwin.log")
            s.wait_name("org.kde.KWin", 30)
        else:
            s.env.update({"XDG_SESSION_TYPE": "wayland", "DESKTOP_SESSION": "plasmawayland",
                          "QT_QPA_PLATFORM": "wayland", "WAYLAND_DISPLAY": "wayland-kwin"})
            # Debian's kwin_wayland carries the file capability
            # cap_sys_resource, which a container without it in its bounding
            # set refuses to exec: a copy carries none.
            kwin = os.path.join(self.s.dir, "kwin_wayland")
            shutil.copy("/usr/bin/kwin_wayland", kwin)
            s.popen([kwin, "--virtual", "--width", str(SCREEN[0]), "--height", str(SCREEN[1]),
                     "--socket", "wayland-kwin"], "kwin.log", env={"KWIN_SCREENSHOT_NO_PERMISSION_CHECKS": "1"})
            wait_until(lambda: os.path.exists(os.path.join(s.runtime, "wayland-kwin")), 30,
                       what="KWin's Wayland socket")
            s.wait_name("org.kde.KWin", 30)
        s.popen([kded()], "kded.log")
        s.wait_name(WATCHER, 30)
        # The session's bus starts nothing by itself: the shell refuses to
        # load without the activity manager, which a desktop's bus would start.
        s.popen([activity_manager()], "kactivitymanagerd.log")
        s.wait_name("org.kde.ActivityManager", 30)

    # -- the shell -----------------------------------------------------------
    def start_shell(self, theme):
        """plasmashell with Breeze light or dark, hosting the tray."""
        style, scheme = THEMES[theme]
        config = self.s.env["XDG_CONFIG_HOME"]
        with open(os.path.join(config, "plasmarc"), "w") as f:
            f.write("[Theme]\nname=%s\n" % style)
        shutil.copy(os.path.join(COLOR_SCHEMES, scheme + ".colors"), os.path.join(config, "kdeglobals"))
        self.shell = self.s.popen(["plasmashell", "--no-respawn"], "plasmashell-%s.log" % theme)
        self.theme = theme
        # The tray registers its host under a name carrying its process id.
        self.s.wait_name("org.kde.StatusNotifierHost-%d" % self.shell.pid, 90)

    def stop_shell(self):
        if self.shell:
            self.s.stop(self.shell)
            self.shell = None
            self.theme = None

    def watcher_property(self, name):
        return self.s.run(["gdbus", "call", "--session", "--dest", WATCHER, "--object-path", WATCHER_PATH,
                           "--method", "org.freedesktop.DBus.Properties.Get", WATCHER, name]).stdout

    def registered_items(self):
        return re.findall(r"'([^']+)'", self.watcher_property("RegisteredStatusNotifierItems"))

    def app_env(self, standin):
        env = {"LUDRIX_TRAY_BASE_URL": standin.origin}
        if self.platform == "x11":
            env.update({"GDK_BACKEND": "x11", "WEBKIT_DISABLE_DMABUF_RENDERER": "1"})
        else:
            env.update({"GDK_BACKEND": "wayland"})
        return env

    # -- what KWin shows -----------------------------------------------------
    def windows(self, term="Ludrix"):
        """Captions of the windows KWin manages that match term, from KWin's
        own window search (its KRunner interface): a hidden GTK window is
        unmapped and not managed, a shown one is."""
        out = self.s.run(["gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path",
                          "/WindowsRunner", "--method", "org.kde.krunner1.Match", term]).stdout
        # ([('id', 'caption', 'icon', type, relevance, {...}), ...],)
        return re.findall(r"\('[^']*', '([^']*)', '", out)

    def screenshot(self, path):
        if self.platform == "x11":
            self.s.run(["import", "-window", "root", path], check=True)
        else:
            self._kwin_screenshot(path)
        return path

    def _kwin_screenshot(self, path):
        """The whole workspace through KWin's ScreenShot2 (permission checks
        off in this KWin), which writes raw pixels into a pipe."""
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib
        bus = Gio.DBusConnection.new_for_address_sync(
            self.s.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        read, write = os.pipe()
        fds = Gio.UnixFDList.new()
        index = fds.append(write)
        os.close(write)
        chunks = []

        def drain():
            while True:
                data = os.read(read, 1 << 20)
                if not data:
                    break
                chunks.append(data)

        reader = threading.Thread(target=drain, daemon=True)
        reader.start()
        try:
            try:
                reply, _ = bus.call_with_unix_fd_list_sync(
                    "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureWorkspace",
                    GLib.Variant("(a{sv}h)", ({"include-cursor": GLib.Variant("b", False),
                                                "native-resolution": GLib.Variant("b", True)}, index)),
                    GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE, 20000, fds, None)
            except GLib.Error as e:
                if "UnknownObject" in str(e):
                    raise NoScreenshots("KWin offers no ScreenShot2 object on its virtual output here") from e
                raise
        finally:
            del fds
            reader.join(20)
            os.close(read)
            bus.close_sync(None)
        meta = reply.unpack()[0]
        width, height, stride = meta["width"], meta["height"], meta["stride"]
        data = b"".join(chunks)
        # QImage's 32-bit formats: BGRA bytes on this little-endian machine.
        rows = b"".join(data[y * stride:y * stride + width * 4] for y in range(height))
        subprocess.run(["convert", "-size", "%dx%d" % (width, height), "-depth", "8", "bgra:-", "-alpha", "off",
                        path], input=rows, capture_output=True, timeout=30, check=True)
