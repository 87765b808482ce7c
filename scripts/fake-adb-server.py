#!/usr/bin/env python3
"""A stand-in adb server for the journey: it speaks just enough of adb's host protocol for the
station's phone watch to follow the phones of a phone simulator's description (tools/phonesim).

    fake-adb-server.py --port 5037 --description FILE [--usb DIR] [--log FILE]

FILE is the description phonesim answers from (PHONESIM_CONFIG); its phones on this port (a phone
without "port" is on 5037) are the devices the server lists, in adb's "devices -l" form. Plugging,
unplugging and a phone changing state are the description changing. DIR is the USB device tree the
station reads (a test build's STATION_USB_DEVICES): this machine has no USB bus, so no device event
ever reaches the station; when the tree changes, the server sends its device list again, which makes
the station read USB afresh as a device event would.

Both are read every 50 ms; the list goes to every tracking connection when either changed. Each
change is logged with the time in milliseconds ("phones: SERIAL state, ..." or "phones: none"), so
the journey can wait for a step and time the window's repaint after a reading.

Answered: host:version (adb 41, so Debian's adb client takes the server as its own),
host:track-devices[-l], host:devices[-l], host:kill (answered, then ignored: the journey ends the
server). Anything else is refused with FAIL, as a server refuses an unknown request.
"""
import argparse
import json
import os
import socket
import sys
import threading
import time


def frame(text: str) -> bytes:
    data = text.encode()
    return b"%04x" % len(data) + data


def listing(description, port):
    """adb's "devices -l" lines for the description's phones on this port."""
    lines = []
    for i, p in enumerate(description.get("phones", [])):
        if int(p.get("port", 5037)) != port:
            continue
        props = p.get("properties", {})
        words = [p["serial"], p.get("state", "device")]
        if p.get("usb"):
            words.append("usb:" + p["usb"])
        # adb learns product, model and device from a phone it may talk to.
        if words[1] == "device":
            for key, prop in (("product", "ro.product.name"), ("model", "ro.product.model"),
                              ("device", "ro.product.device")):
                value = p.get(key, props.get(prop))
                if value:
                    words.append(f"{key}:{value.replace(' ', '_')}")
        words.append(f"transport_id:{p.get('transport_id', i + 1)}")
        lines.append(f"{words[0]:<22} " + " ".join(words[1:]))
    return "".join(line + "\n" for line in lines)


def summary(description, port):
    phones = [f"{p['serial']} {p.get('state', 'device')}" for p in description.get("phones", [])
              if int(p.get("port", 5037)) == port]
    return ", ".join(phones) if phones else "none"


class World:
    def __init__(self, path, usb, port, log):
        self.path, self.usb, self.port, self.log = path, usb, port, log
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.version = 0
        self.seen = None
        self.list = ""
        self.poll()

    def read(self):
        try:
            with open(self.path) as f:
                text = f.read()
        except OSError:
            text = ""
        tree = ""
        if self.usb:
            try:
                tree = "|".join(sorted(os.listdir(self.usb)))
            except OSError:
                tree = ""
        return text, tree

    def poll(self):
        text, tree = self.read()
        if (text, tree) == self.seen:
            return
        try:
            description = json.loads(text) if text.strip() else {}
        except ValueError:
            return  # caught between writes: the next look sees the whole file
        with self.lock:
            self.seen = (text, tree)
            self.list = listing(description, self.port)
            self.version += 1
            self.changed.notify_all()
        self.say(f"phones: {summary(description, self.port)} (usb: {tree or 'none'})")

    def watch(self):
        while True:
            time.sleep(0.05)
            self.poll()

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


def serve(conn, world):
    with conn:
        request = read_request(conn)
        if request is None:
            return
        world.say(f"request {request}")
        if request == "host:version":
            conn.sendall(b"OKAY" + frame("0029"))
        elif request in ("host:devices", "host:devices-l"):
            with world.lock:
                conn.sendall(b"OKAY" + frame(world.list))
        elif request in ("host:track-devices", "host:track-devices-l"):
            with world.lock:
                seen = world.version
                conn.sendall(b"OKAY" + frame(world.list))
            while True:
                with world.lock:
                    world.changed.wait_for(lambda: world.version != seen)
                    seen = world.version
                    current = world.list
                try:
                    conn.sendall(frame(current))
                    world.say("sent the device list")
                except OSError:
                    return
        elif request == "host:kill":
            conn.sendall(b"OKAY")
        else:
            conn.sendall(b"FAIL" + frame("not imitated by the journey's adb server"))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=5037)
    p.add_argument("--description", required=True)
    p.add_argument("--usb")
    p.add_argument("--log")
    args = p.parse_args()
    world = World(args.description, args.usb, args.port, args.log)
    threading.Thread(target=world.watch, daemon=True).start()
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        server.bind(("127.0.0.1", args.port))
    except OSError as e:
        sys.exit(f"fake-adb-server: cannot listen on 127.0.0.1:{args.port}: {e}")
    server.listen(16)
    world.say(f"listening on {args.port}")
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn, world), daemon=True).start()


if __name__ == "__main__":
    main()
