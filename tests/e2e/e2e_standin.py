"""The stand-in service (ludrix-standin) on a loopback port of its own, its
control API, and the tokens it knows."""
import json
import os
import re
import subprocess
import threading
import urllib.request

from e2e_cli import Config
from e2e_process import stop_process


def _standin_token(name):
    """A token the stand-in knows, read from its own source, so that the
    tests hold no copy of it."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "standin", "standin.h")
    with open(header, encoding="utf-8") as f:
        found = re.search(r"\b%s = \"([^\"]*)\"" % name, f.read())
    if not found:
        raise RuntimeError("%s: no %s" % (header, name))
    return found.group(1)


READ_TOKEN = _standin_token("kReadToken")
REVOKED_TOKEN = _standin_token("kRevokedToken")
NO_SCOPE_TOKEN = _standin_token("kNoScopeToken")


class Standin:
    """ludrix-standin on an ephemeral loopback port, with its control API."""

    def __init__(self, extra_args=()):
        self.proc = subprocess.Popen([Config.standin, "--port", "0", *extra_args],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, bufsize=1)
        self.output = []
        found = threading.Event()
        self.origin = None

        def pump():
            for line in self.proc.stdout:
                self.output.append(line)
                match = re.search(r"listening on (http://127\.0\.0\.1:\d+)", line)
                if match and not found.is_set():
                    self.origin = match.group(1)
                    found.set()
            found.set()

        threading.Thread(target=pump, daemon=True).start()
        if not found.wait(15) or not self.origin:
            self.stop()
            raise AssertionError("the stand-in did not start: %r" % "".join(self.output))

    def stop(self):
        stop_process(self.proc)
        if self.proc.stdout:
            self.proc.stdout.close()

    def _call(self, method, path, body=None, headers=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.origin + path, data=data, method=method,
                                     headers=dict(headers or {}))
        if data is not None:
            req.add_header("Content-Type", "application/json")
        with urllib.request.urlopen(req, timeout=10) as resp:
            text = resp.read().decode()
        return json.loads(text) if text.strip() else None

    def open_flag(self, app_id, rule, level, message):
        return self._call("POST", "/_standin/flags/open",
                          {"appId": app_id, "rule": rule, "level": level, "message": message})

    def close_flag(self, app_id, rule):
        return self._call("POST", "/_standin/flags/close", {"appId": app_id, "rule": rule})

    def add_fault(self, **fault):
        return self._call("POST", "/_standin/faults", fault)

    def clear_faults(self):
        return self._call("DELETE", "/_standin/faults")

    def requests(self):
        return self._call("GET", "/_standin/requests")

    def count(self, path):
        answer = self._call("GET", "/_standin/count?path=" + urllib.request.quote(path))
        return int(answer["count"]) if isinstance(answer, dict) else int(answer)

    def api(self, path, token=READ_TOKEN):
        """A read of the API as a client would do it (to learn the workspace)."""
        return self._call("GET", path, headers={"Authorization": "Bearer " + token})

    def reads_completed(self):
        # A full read asks for the apps last: a read is over once it is counted.
        return self.count("/api/v1/apps")
