#!/usr/bin/python3
"""Clicks at a point of a wlroots compositor's layout through a virtual
pointer (zwlr_virtual_pointer_v1), as a mouse would: the compositor sends the
surface under it motion and a button press and release with serials of the
seat. For headless sessions that have no input device of their own.

  wayland_pointer.py X Y WIDTH HEIGHT      (WIDTH x HEIGHT: the layout's size)

Speaks the Wayland wire protocol itself (no client library in Python on
Debian 12); WAYLAND_DISPLAY and XDG_RUNTIME_DIR name the socket.
"""
import os
import socket
import struct
import sys
import time

BTN_LEFT = 0x110
MANAGER = "zwlr_virtual_pointer_manager_v1"


class Connection:
    def __init__(self):
        path = os.path.join(os.environ["XDG_RUNTIME_DIR"], os.environ.get("WAYLAND_DISPLAY", "wayland-0"))
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(10)
        self.sock.connect(path)
        self.next_id = 2
        self.buffer = b""

    def new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def send(self, obj, opcode, payload=b""):
        self.sock.sendall(struct.pack("<II", obj, ((8 + len(payload)) << 16) | opcode) + payload)

    def events(self):
        """Reads until at least one whole event is buffered; yields them."""
        while len(self.buffer) < 8 or len(self.buffer) < (struct.unpack_from("<I", self.buffer, 4)[0] >> 16):
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("the compositor closed the connection")
            self.buffer += chunk
        while len(self.buffer) >= 8:
            obj, word = struct.unpack_from("<II", self.buffer)
            size = word >> 16
            if len(self.buffer) < size:
                break
            yield obj, word & 0xFFFF, self.buffer[8:size]
            self.buffer = self.buffer[size:]

    def roundtrip(self, on_event=None):
        callback = self.new_id()
        self.send(1, 0, struct.pack("<I", callback))  # wl_display.sync
        while True:
            for obj, opcode, args in self.events():
                if obj == callback:
                    return
                if obj == 1 and opcode == 0:  # wl_display.error
                    raise RuntimeError("protocol error: %r" % args)
                if on_event:
                    on_event(obj, opcode, args)


def string(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


def main():
    x, y, width, height = (int(v) for v in sys.argv[1:5])
    conn = Connection()
    registry = conn.new_id()
    conn.send(1, 1, struct.pack("<I", registry))  # wl_display.get_registry
    globals_ = {}

    def on_global(obj, opcode, args):
        if obj == registry and opcode == 0:
            name, length = struct.unpack_from("<II", args)
            interface = args[8:8 + length - 1].decode()
            version = struct.unpack_from("<I", args, 8 + length + (-length % 4))[0]
            globals_[interface] = (name, version)

    conn.roundtrip(on_global)
    if MANAGER not in globals_:
        sys.exit("the compositor offers no %s" % MANAGER)
    manager = conn.new_id()
    conn.send(registry, 0, struct.pack("<I", globals_[MANAGER][0]) + string(MANAGER) + struct.pack("<II", 1, manager))
    pointer = conn.new_id()
    conn.send(manager, 0, struct.pack("<II", 0, pointer))  # create_virtual_pointer(seat: default)
    conn.roundtrip()
    # The seat now has a pointer: give its clients a moment to bind theirs.
    time.sleep(0.5)
    ms = lambda: int(time.monotonic() * 1000) & 0xFFFFFFFF  # noqa: E731
    conn.send(pointer, 1, struct.pack("<IIIII", ms(), x, y, width, height))  # motion_absolute
    conn.send(pointer, 4)  # frame
    conn.roundtrip()
    time.sleep(0.2)
    for state in (1, 0):
        conn.send(pointer, 2, struct.pack("<III", ms(), BTN_LEFT, state))  # button
        conn.send(pointer, 4)
        conn.roundtrip()
        time.sleep(0.1)
    # Keep the pointer until the click has been handled by its receiver.
    time.sleep(0.5)
    conn.send(pointer, 8)  # destroy
    conn.roundtrip()


if __name__ == "__main__":
    main()
