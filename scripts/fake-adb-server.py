#!/usr/bin/env python3
"""A stand-in adb server for the window walk: it speaks just enough of adb's host protocol for the
station's phone watch to see a phone come, ask, and be ready.

    fake-adb-server.py --port 5037 --phone FILE [--log FILE]

FILE holds the phone's adb state as one word: "none" (no phone), or an adb state such as
"unauthorized" or "device". The server reads it every 50 ms and sends the new device list to every
tracking connection when it changes; each change is logged with the time in milliseconds, so the
walk can time the window's repaint after a reading.

Answered: host:version (adb 41, so Debian's adb client takes the server as its own),
host:track-devices[-l], host:devices[-l], host:kill (answered, then ignored: the walk ends the
server). Anything else is refused with FAIL, as a server refuses an unknown request.
"""
import argparse
import os
import socket
import sys
import threading
import time

SERIAL = "E4610K7Q2M91"
LINE = SERIAL + "         {state} usb:1-1 product:E4610_NA model:E4610 device:E4610 transport_id:1\n"


def frame(text: str) -> bytes:
    data = text.encode()
    return b"%04x" % len(data) + data


class Phone:
    def __init__(self, path, log):
        self.path = path
        self.log = log
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.state = self.read()
        self.version = 0

    def read(self):
        try:
            with open(self.path) as f:
                return f.read().strip() or "none"
        except OSError:
            return "none"

    def listing(self):
        return "" if self.state == "none" else LINE.format(state=self.state)

    def watch(self):
        while True:
            state = self.read()
            with self.lock:
                if state != self.state:
                    self.state = state
                    self.version += 1
                    self.changed.notify_all()
                    self.say(f"phone {state}")
            time.sleep(0.05)

    def say(self, text):
        if self.log:
            with open(self.log, "a") as f:
                f.write(f"{time.time() * 1000:.0f} {text}\n")


def read_request(conn):
    head = b""
    while len(head) < 4:
        part = conn.recv(4 - len(head))
        if not part:
            return None
        head += part
    length = int(head, 16)
    body = b""
    while len(body) < length:
        part = conn.recv(length - len(body))
        if not part:
            return None
        body += part
    return body.decode(errors="replace")


def serve(conn, phone):
    with conn:
        request = read_request(conn)
        if request is None:
            return
        phone.say(f"request {request}")
        if request == "host:version":
            conn.sendall(b"OKAY" + frame("0029"))
        elif request in ("host:devices", "host:devices-l"):
            with phone.lock:
                conn.sendall(b"OKAY" + frame(phone.listing()))
        elif request in ("host:track-devices", "host:track-devices-l"):
            with phone.lock:
                seen = phone.version
                conn.sendall(b"OKAY" + frame(phone.listing()))
            while True:
                with phone.lock:
                    phone.changed.wait_for(lambda: phone.version != seen)
                    seen = phone.version
                    listing = phone.listing()
                try:
                    conn.sendall(frame(listing))
                    phone.say("sent the device list")
                except OSError:
                    return
        elif request == "host:kill":
            conn.sendall(b"OKAY")
        else:
            conn.sendall(b"FAIL" + frame("not imitated by the window walk's adb server"))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=5037)
    p.add_argument("--phone", required=True)
    p.add_argument("--log")
    args = p.parse_args()
    phone = Phone(args.phone, args.log)
    threading.Thread(target=phone.watch, daemon=True).start()
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        server.bind(("127.0.0.1", args.port))
    except OSError as e:
        sys.exit(f"fake-adb-server: cannot listen on 127.0.0.1:{args.port}: {e}")
    server.listen(16)
    phone.say(f"listening on {args.port}")
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn, phone), daemon=True).start()


if __name__ == "__main__":
    main()
