"""The program's names as the desktop sees them: its app id (the
single-instance bus name, the keyring item's service, the window class) and
its window's title."""
APP_ID = "app.ludrix.tray"
WINDOW_NAME = "^Ludrix$"
