"""The token at rest: its item in the headless desktop's real gnome-keyring
(through secret-tool), and a search of files for it, where it must not be."""
import os

from e2e_app import APP_ID
from e2e_process import run


def store_token(token):
    run(["secret-tool", "store", "--label=Ludrix", "service", APP_ID, "account", "api-token"],
        input=token, check=True)


def lookup_token():
    result = run(["secret-tool", "lookup", "service", APP_ID, "account", "api-token"])
    return result.stdout if result.returncode == 0 else None


def clear_token():
    run(["secret-tool", "clear", "service", APP_ID, "account", "api-token"])


def files_containing(root, needle):
    """Files under root whose bytes contain needle (like grep -rl)."""
    hits = []
    raw = needle.encode()
    for folder, _dirs, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            try:
                with open(path, "rb") as f:
                    if raw in f.read():
                        hits.append(path)
            except OSError:
                pass
    return hits
