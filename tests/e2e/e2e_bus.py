"""Names on the headless desktop's session bus: who holds one, and the
program's single-instance name being free before the next program starts."""
from e2e_app import APP_ID
from e2e_process import run, wait_until


def bus_name_has_owner(name):
    result = run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                  "--object-path", "/org/freedesktop/DBus",
                  "--method", "org.freedesktop.DBus.NameHasOwner", name])
    return "true" in result.stdout


def wait_single_instance_free(timeout=10):
    """Until no program holds the app's single-instance bus name, so the next
    program started never finds an earlier one running."""
    wait_until(lambda: not bus_name_has_owner(APP_ID), timeout, what="the single-instance name to be released")
