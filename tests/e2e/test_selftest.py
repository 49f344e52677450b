"""`--selftest` runs beside the running tray program and reports the live read
of whatever token the keychain holds."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_cli import Config, main  # noqa: E402
from e2e_keyring import clear_token, store_token  # noqa: E402
from e2e_process import run  # noqa: E402
from e2e_standin import READ_TOKEN, REVOKED_TOKEN  # noqa: E402
from e2e_tray import TrayCase, run_selftest  # noqa: E402
from e2e_tray_menu import tray_items  # noqa: E402

OK_PREFIX = "  ok    "


class SelftestBesideTheTray(TrayCase):
    def test_exit_status_follows_the_stored_token(self):
        self.tray = self.start()
        self.tray.wait_tray_ready()
        cases = [
            # token stored, exit status, text the live read's snapshot must hold
            (READ_TOKEN, 0, '"error": null'),
            (REVOKED_TOKEN, 1, '"error": "unauthorized"'),
            (None, 0, '"error": "no_token"'),
        ]
        for token, status, snapshot_text in cases:
            with self.subTest(token=token and token[:10]):
                clear_token()
                if token:
                    store_token(token)
                result = run_selftest(self.standin)
                lines = result.stdout.splitlines()
                self.assertEqual(result.returncode, status, result.stdout[-3000:])
                self.assertEqual(lines[0], "selftest: logic checks")
                self.assertEqual(len([l for l in lines if l.startswith(OK_PREFIX)]), 9,
                                 result.stdout[:3000])
                self.assertNotIn("  FAIL  ", result.stdout)
                self.assertIn("selftest: live read", lines)
                self.assertIn(snapshot_text, result.stdout)
                for secret in (READ_TOKEN, REVOKED_TOKEN):
                    self.assertNotIn(secret, result.stdout + result.stderr)
                # The running program is neither ended nor replaced.
                self.assertTrue(self.tray.alive())
                self.assertEqual(len(tray_items()), 1)

    def test_good_token_read_goes_to_the_service(self):
        store_token(READ_TOKEN)
        before = self.standin.count("/api/v1/metrics")
        result = run_selftest(self.standin)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        self.assertEqual(self.standin.count("/api/v1/metrics"), before + 1)
        seen = [r for r in self.standin.requests() if r["target"].startswith("/api/v1/metrics")]
        self.assertTrue(seen[-1]["authorization_is_read_token"])
        # The agent is the name and version that --version prints ("NAME X.Y.Z"), as NAME/X.Y.Z.
        name, version = run([Config.tray, "--version"]).stdout.splitlines()[0].split(" ")
        self.assertRegex(version, r"^\d+\.\d+\.\d+$")
        self.assertEqual(seen[-1]["user_agent"], name + "/" + version)


if __name__ == "__main__":
    main()
