"""A read behind a proxy, as the program does it: `--selftest`'s live read
asks the desktop's proxy setting through GLib's resolver (the proxy
environment variables, or GNOME's settings) and tunnels through a real
proxy (tinyproxy, on loopback) to the stand-in speaking https with a
throwaway CA. A test-hook build trusts that CA through LUDRIX_TEST_CA_FILE;
any other build still has to reach the proxy, and then fails the TLS check.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_cli import Config, main  # noqa: E402
from e2e_keyring import store_token  # noqa: E402
from e2e_process import run, stop_process, wait_until  # noqa: E402
from e2e_standin import READ_TOKEN  # noqa: E402
from e2e_tray import TrayCase  # noqa: E402

TINYPROXY = "/usr/bin/tinyproxy"
PROXY_ENV = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
             "no_proxy", "NO_PROXY")
PROXY_PASSWORD = "pr0xy-pa55-e2e-41c9"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_pki(d):
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    run(["openssl", "req", "-x509", *ec, "-keyout", d + "/ca.key", "-out", d + "/ca.pem",
         "-days", "2", "-subj", "/CN=ludrix-test-ca",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign"], check=True)
    run(["openssl", "req", *ec, "-keyout", d + "/server.key", "-out", d + "/server.csr",
         "-subj", "/CN=localhost"], check=True)
    with open(d + "/server.ext", "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    run(["openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem",
         "-CAkey", d + "/ca.key", "-CAcreateserial", "-days", "2", "-out", d + "/server.pem",
         "-extfile", d + "/server.ext"], check=True)


class HttpsStandin:
    """ludrix-standin serving https with the test certificate."""

    def __init__(self, cert, key):
        self.proc = subprocess.Popen(
            [Config.standin, "--port", "0", "--tls-cert", cert, "--tls-key", key],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.origin = None
        found = threading.Event()

        def pump():
            for line in self.proc.stdout:
                match = re.search(r"listening on (https://127\.0\.0\.1:(\d+))", line)
                if match and not found.is_set():
                    self.origin, self.port = match.group(1), int(match.group(2))
                    found.set()
            found.set()

        threading.Thread(target=pump, daemon=True).start()
        if not found.wait(15) or not self.origin:
            self.stop()
            raise AssertionError("the https stand-in did not start")

    def stop(self):
        stop_process(self.proc)
        if self.proc.stdout:
            self.proc.stdout.close()


class Tinyproxy:
    """tinyproxy in the foreground on a free loopback port."""

    def __init__(self, d, name, connect_ports, basic_auth=None):
        self.port = free_port()
        self.log_path = os.path.join(d, name + ".log")
        conf = os.path.join(d, name + ".conf")
        with open(conf, "w") as f:
            f.write("Port %d\nListen 127.0.0.1\nTimeout 20\nMaxClients 16\nLogFile \"%s\"\n"
                    "LogLevel Info\nAllow 127.0.0.1\n" % (self.port, self.log_path))
            for p in connect_ports:
                f.write("ConnectPort %d\n" % p)
            if basic_auth:
                f.write("BasicAuth %s %s\n" % basic_auth)
        self.proc = subprocess.Popen([TINYPROXY, "-d", "-c", conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)

        def listening():
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                return False

        wait_until(listening, 15, what="tinyproxy to listen")

    def url(self, userinfo=""):
        return "http://%s127.0.0.1:%d" % (userinfo + "@" if userinfo else "", self.port)

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def stop(self):
        stop_process(self.proc)


class SelftestBehindAProxy(TrayCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="ludrix-proxy-e2e-")
        make_pki(cls.dir)
        cls.https = HttpsStandin(cls.dir + "/server.pem", cls.dir + "/server.key")
        cls.proxy = Tinyproxy(cls.dir, "open", [cls.https.port])

    @classmethod
    def tearDownClass(cls):
        cls.proxy.stop()
        cls.https.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def selftest(self, origin, **env_changes):
        env = {k: v for k, v in os.environ.items() if k not in PROXY_ENV}
        env.pop("XDG_CURRENT_DESKTOP", None)
        env["LUDRIX_TRAY_BASE_URL"] = origin
        env["LUDRIX_TEST_CA_FILE"] = self.dir + "/ca.pem"
        env.update(env_changes)
        result = run([Config.tray, "--selftest"], timeout=90, env=env, stdin=subprocess.DEVNULL)
        for secret in (READ_TOKEN, PROXY_PASSWORD):
            self.assertNotIn(secret, result.stdout + result.stderr)
        return result

    def connects(self, proxy):
        return proxy.log().count("CONNECT 127.0.0.1:%d " % self.https.port)

    def assert_read_through(self, proxy, result, connects_before):
        self.assertGreater(self.connects(proxy), connects_before, proxy.log()[-3000:])
        self.assertNotIn(READ_TOKEN, proxy.log())
        self.assertNotIn("/api/v1/", proxy.log())
        if Config.hooks:
            self.assertEqual(result.returncode, 0, result.stdout[-3000:])
            self.assertIn('"error": null', result.stdout)
        else:
            # The proxy was reached; the throwaway CA is not trusted here.
            self.assertIn('"error": "offline"', result.stdout)

    def test_proxy_from_the_environment(self):
        store_token(READ_TOKEN)
        before = self.connects(self.proxy)
        result = self.selftest(self.https.origin, https_proxy=self.proxy.url(),
                               GIO_USE_PROXY_RESOLVER="libproxy")
        self.assert_read_through(self.proxy, result, before)

    def test_proxy_from_gnome_settings(self):
        store_token(READ_TOKEN)
        config = os.path.join(self.dir, "config")
        os.makedirs(os.path.join(config, "glib-2.0", "settings"), exist_ok=True)
        with open(os.path.join(config, "glib-2.0", "settings", "keyfile"), "w") as f:
            # GNOME's default ignore list holds loopback; the test's proxy
            # and stand-in are both there.
            f.write("[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n"
                    "[system/proxy/https]\nhost='127.0.0.1'\nport=%d\n" % self.proxy.port)
        before = self.connects(self.proxy)
        result = self.selftest(self.https.origin, XDG_CURRENT_DESKTOP="GNOME", GSETTINGS_BACKEND="keyfile",
                               XDG_CONFIG_HOME=config)
        self.assert_read_through(self.proxy, result, before)

    def test_proxy_credentials_and_a_failing_proxy(self):
        store_token(READ_TOKEN)
        guarded = Tinyproxy(self.dir, "auth", [self.https.port], ("alice", PROXY_PASSWORD))
        try:
            before = self.connects(guarded)
            result = self.selftest(self.https.origin, https_proxy=guarded.url("alice:" + PROXY_PASSWORD),
                                   GIO_USE_PROXY_RESOLVER="libproxy")
            self.assert_read_through(guarded, result, before)
            self.assertNotIn(PROXY_PASSWORD, guarded.log())
            # Wrong credentials (407) and a proxy that is not there: offline,
            # and the password stays out of everything printed.
            for url in (guarded.url("alice:not-" + PROXY_PASSWORD),
                        "http://alice:%s@127.0.0.1:%d" % (PROXY_PASSWORD, free_port())):
                with self.subTest(url=url.split("@")[1]):
                    result = self.selftest(self.https.origin, https_proxy=url,
                                           GIO_USE_PROXY_RESOLVER="libproxy")
                    self.assertEqual(result.returncode, 1, result.stdout[-3000:])
                    self.assertIn('"error": "offline"', result.stdout)
                    self.assertNotIn("not-" + PROXY_PASSWORD, result.stdout + result.stderr)
        finally:
            guarded.stop()

    def test_plain_http_to_loopback_is_never_proxied(self):
        store_token(READ_TOKEN)
        before = self.proxy.log()
        result = self.selftest(self.standin.origin, https_proxy=self.proxy.url(),
                               http_proxy=self.proxy.url(), all_proxy=self.proxy.url(),
                               GIO_USE_PROXY_RESOLVER="libproxy")
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        self.assertIn('"error": null', result.stdout)
        self.assertEqual(self.standin.count("/api/v1/metrics"), 1)
        port = self.standin.origin.rsplit(":", 1)[1]
        self.assertNotIn("127.0.0.1:" + port, self.proxy.log()[len(before):])


if __name__ == "__main__":
    main()
