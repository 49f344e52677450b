"""The page's web process in WebKit's bubblewrap sandbox, and a clean start
without it where bubblewrap cannot run.

With the sandbox: the web process lives in mount, network and pid namespaces
of its own; a file planted in $HOME and the keyring's folder are not there
through its root; connect, the dashboard, the chips, both Refreshes and the
notification work under the unchanged content security policy with no
other violation than the one inline script planted to prove the policy in force;
the token reaches the page only in its field.

Without: WebKit's launcher runs /usr/bin/bwrap by that path (it does not look
at PATH), so the program is started in a private mount namespace where that
path is a bubblewrap that fails the way a kernel refusing unprivileged user
namespaces makes it fail. Root only: unshare and mount need it.
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_cli import Config, main  # noqa: E402
from e2e_keyring import files_containing, lookup_token  # noqa: E402
from e2e_notify import NotificationLog  # noqa: E402
from e2e_page import enter_token  # noqa: E402
from e2e_process import run, wait_until  # noqa: E402
from e2e_standin import READ_TOKEN  # noqa: E402
from e2e_tray import HookedTrayCase  # noqa: E402
from e2e_tray_menu import tray_click  # noqa: E402
from e2e_x11 import wait_window_visible  # noqa: E402

BWRAP = "/usr/bin/bwrap"
WEB_PROCESS = "WebKitWebProces"  # comm is cut at 15 characters
REFUSED = ("bwrap: No permissions to creating new namespace, likely because the kernel does not "
           "allow non-privileged user namespaces. On e.g. debian this can be enabled with "
           "'sysctl kernel.unprivileged_userns_clone=1'.")
# The test build's policy watch (LUDRIX_TRAY_TEST_CSP, main_window.cpp) plants
# one inline script the policy must refuse: exactly that one violation.
PLANTED_VIOLATION = "script-src-elem inline;"


def children(pid):
    found = []
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                found += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return found


def descendants(pid):
    out, todo = [], [pid]
    while todo:
        for child in children(todo.pop()):
            out.append(child)
            todo.append(child)
    return out


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def namespace(pid, kind):
    return os.readlink("/proc/%d/ns/%s" % (pid, kind))


def web_process(tray):
    """The page's web process among the program's descendants (behind bwrap
    when sandboxed)."""
    def find():
        found = [p for p in descendants(tray.pid) if comm(p) == WEB_PROCESS]
        return found[0] if len(found) == 1 else None
    return wait_until(find, 30, what="one web process under the program")


def private_bwrap(scene_dir, script_text, mode=0o755):
    """A prefix that starts the program in a private mount namespace where
    /usr/bin/bwrap is the given script; the program keeps the prefix's PID
    (unshare and sh exec)."""
    fake = os.path.join(scene_dir, "bwrap")
    with open(fake, "w") as f:
        f.write(script_text)
    os.chmod(fake, mode)
    return ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
            'mount --bind "$0" %s && exec "$@"' % BWRAP, fake]


REFUSING_BWRAP = "#!/bin/sh\necho \"%s\" >&2\nexit 1\n" % REFUSED.replace('"', '\\"')


def needs_root(case):
    if os.geteuid() != 0:
        case.skipTest("needs root: the scene is a private mount namespace")


class HookedCase(HookedTrayCase):
    prefix = ()

    def start_hooked(self, prefix=()):
        # The page's policy violations counted (test builds), with one planted.
        self.tray = self.start(dump_dir=self.dump_dir, prefix=prefix, env={"LUDRIX_TRAY_TEST_CSP": "1"})
        return self.tray

    def wait_html(self, needle, what, timeout=30):
        return wait_until(lambda: (lambda d: d if needle in d["html"] else None)(self.tray.dump_page()),
                          timeout, interval=0.3, what=what)

    def assert_policy_in_force_and_unbroken(self):
        """The policy refused the planted inline script and nothing else."""
        state = self.tray.dump_page()["state"]["primitive_globals"]
        self.assertIs(state.get("ludrixTestInlineRan"), False, "an inline script ran: the policy is not in force")
        self.assertEqual(state.get("ludrixTestPolicyViolations"), PLANTED_VIOLATION)


class WithSandbox(HookedCase):

    def test_confined_web_process_and_the_whole_page_working(self):
        home = os.environ["HOME"]
        canary = os.path.join(home, "canary-%d.txt" % os.getpid())
        with open(canary, "w") as f:
            f.write("not for the page\n")
        self.addCleanup(os.remove, canary)
        # Another program's cache: WebKit binds the cache folder into the
        # sandbox, so the program gives it one of its own instead of ~/.cache.
        cache = os.environ.get("XDG_CACHE_HOME", os.path.join(home, ".cache"))
        other_cache = os.path.join(cache, "another-program-%d" % os.getpid())
        os.makedirs(other_cache)
        with open(os.path.join(other_cache, "history.db"), "w") as f:
            f.write("not for the page either\n")
        self.addCleanup(shutil.rmtree, other_cache)
        keyrings = os.path.join(os.environ.get("XDG_DATA_HOME", os.path.join(home, ".local", "share")), "keyrings")
        self.assertTrue(os.path.isdir(keyrings), "the keyring keeps its files in %s" % keyrings)
        # Whether this machine can run the sandbox at all is asked of bubblewrap
        # directly, so that a probe wrongly saying "off" fails here instead of
        # skipping.
        trial = run([BWRAP, "--unshare-pid", "--unshare-uts", "--unshare-net", "--unshare-ipc",
                     "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev", "true"])
        if trial.returncode != 0:
            self.skipTest("bubblewrap cannot create namespaces on this machine: %s" % trial.stderr.strip())
        version = run([Config.tray, "--version"]).stdout.splitlines()
        self.assertEqual(version[1:], ["web sandbox: on"], "this desktop can run the sandbox")

        notes = NotificationLog()
        tray = self.start_hooked()
        wid = wait_window_visible()
        tray.wait_tray_ready()

        # Connect as a user does.
        enter_token(tray, wid, READ_TOKEN)
        wait_until(lambda: lookup_token() == READ_TOKEN, 30, what="the token in the keychain")
        self.wait_html('data-app="atlas" aria-pressed="false"', "the dashboard with its app chips")

        # The web process: behind bwrap, in namespaces of its own.
        web = web_process(tray)
        chain = []
        parent = web
        while parent != tray.pid:
            with open("/proc/%d/stat" % parent) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            chain.append(comm(parent))
        self.assertIn("bwrap", chain, "the web process is started through bubblewrap")
        for kind in ("mnt", "net", "pid"):
            self.assertNotEqual(namespace(web, kind), namespace(tray.pid, kind), kind)
        with open("/proc/%d/net/dev" % web) as f:
            interfaces = [line.split(":")[0].strip() for line in f.read().splitlines()[2:]]
        self.assertEqual(interfaces, ["lo"], "no network but its own loopback")

        # Its root: the system's libraries, but not the planted file or the keyring.
        root = "/proc/%d/root" % web
        self.assertTrue(os.path.exists(root + "/usr/lib"), "the web process's root can be looked through")
        self.assertTrue(os.path.exists("/proc/%d/root%s" % (tray.pid, canary)), "the app itself sees it")
        self.assertFalse(os.path.exists(root + canary), "the planted file is out of the web process's reach")
        self.assertFalse(os.path.exists(root + keyrings), "the keyring's folder is out of its reach")
        self.assertTrue(os.path.exists("/proc/%d/root%s" % (tray.pid, other_cache)), "the app itself sees it")
        self.assertFalse(os.path.exists(root + other_cache), "another program's cache is out of its reach")
        self.assertEqual(files_containing(root + home, READ_TOKEN) if os.path.isdir(root + home) else [], [])

        # A chip narrows with no request.
        reads = self.standin.count("/api/v1/metrics")
        self.assertTrue(tray.click('#app-strip [data-app="atlas"]'))
        self.wait_html('data-app="atlas" aria-pressed="true"', "the atlas chip to be selected")
        self.assertEqual(self.standin.count("/api/v1/metrics"), reads)

        # The page's Refresh reads again.
        before = self.standin.reads_completed()
        self.assertTrue(tray.click("#refresh"))
        wait_until(lambda: self.standin.reads_completed() > before, 30, what="the page's Refresh read")

        # The tray's Refresh after a new flag: one notification.
        # (atlas: the app the chip narrowed the dashboard to)
        self.standin.open_flag("atlas", "dau_dip", "red", "DAU down 30% in a week")
        before = self.standin.reads_completed()
        self.assertEqual(tray_click("Refresh"), 0)
        wait_until(lambda: self.standin.reads_completed() > before, 30, what="the tray's Refresh read")
        entries = wait_until(notes.entries, 15, what="the flag notification")
        self.assertEqual([(e["summary"], e["body"]) for e in entries],
                         [("Red flag · atlas", "DAU down 30% in a week")])
        self.wait_html("DAU down 30% in a week", "the new flag on the dashboard")

        # The token: in the keychain, not in the page, not in the output.
        dump = tray.dump_page()
        self.assertEqual(dump["token_field"], "")
        self.assertEqual(files_containing(self.dump_dir, READ_TOKEN), [])
        stdout, stderr = tray.output()
        self.assertNotIn(READ_TOKEN, stdout + stderr)
        self.assert_policy_in_force_and_unbroken()
        self.assertTrue(tray.alive())


class WithoutSandbox(HookedCase):
    token = READ_TOKEN

    def setUp(self):
        needs_root(self)
        super().setUp()

    def test_the_version_line_tells_why_the_sandbox_is_off(self):
        cases = [
            ("refused namespaces", REFUSING_BWRAP, 0o755, {},
             "web sandbox: off (bubblewrap cannot create namespaces here)"),
            ("no bubblewrap", "", 0o644, {}, "web sandbox: off (bubblewrap is not installed)"),
            ("turned off", None, None, {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"},
             "web sandbox: off (WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1)"),
        ]
        for name, script, mode, env, line in cases:
            with self.subTest(name):
                scene = tempfile.mkdtemp(dir=self.scene)
                prefix = private_bwrap(scene, script, mode) if script is not None else []
                result = run([*prefix, Config.tray, "--version"], env=dict(os.environ, **env))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.splitlines()[1:], [line])

    def test_a_bubblewrap_that_cannot_create_namespaces_leaves_a_working_unsandboxed_page(self):
        prefix = private_bwrap(self.scene, REFUSING_BWRAP)
        # The scene is what WebKit would meet: its bwrap fails as a refusing kernel makes it.
        probe = run([*prefix, BWRAP, "--unshare-net", "--ro-bind", "/", "/", "true"])
        self.assertEqual((probe.returncode, probe.stderr.strip()), (1, REFUSED))

        tray = self.start_hooked(prefix)
        tray.wait_tray_ready()
        self.wait_html('data-app="atlas" aria-pressed="false"', "the dashboard with its app chips")
        web = web_process(tray)
        self.assertNotIn("bwrap", [comm(p) for p in descendants(tray.pid)])
        # Unsandboxed: the web process shares the program's mounts (here the
        # private ones with the failing bwrap) and network.
        for kind in ("mnt", "net"):
            self.assertEqual(namespace(web, kind), namespace(tray.pid, kind), kind)
        self.assertTrue(tray.click('#app-strip [data-app="atlas"]'))
        self.wait_html('data-app="atlas" aria-pressed="true"', "the atlas chip to be selected")
        self.assertTrue(tray.alive())
        self.assertEqual(web_process(tray), web, "the web process was never restarted")
        self.assert_policy_in_force_and_unbroken()


if __name__ == "__main__":
    main()
