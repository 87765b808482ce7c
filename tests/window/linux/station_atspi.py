#!/usr/bin/env python3
"""What a screen reader meets in the station's window, read the way Orca reads it: over AT-SPI.

Starts the development service and the real station against it in a private home, inside the
virtual display and the private D-Bus session the caller gives (run under `xvfb-run -a
dbus-run-session --`), and walks the station's accessible tree on the sign-in screen and, once the
pairing is approved, on the guide's first screen: the headline, the body and the rest of the pane's
words must be there as accessible objects, every showing button must carry a name and the primary
button must be the default one; the change of screen must be announced.

Exits 77 (skipped) only where no display, session bus or pyatspi can be had.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77


def skip(why):
    print(f"station_atspi: skipped: {why}")
    sys.exit(SKIP)


def fail(why):
    print(f"station_atspi: FAILED: {why}")
    # What the station and the service said, for a failure in CI.
    for name in ("station.log", "service.log"):
        path = os.path.join(globals().get("work", ""), name)
        if os.path.isfile(path):
            with open(path, encoding="utf-8", errors="replace") as f:
                print(f"---- the end of {name}:\n" + "".join(f.readlines()[-30:]))
    sys.exit(1)


if not os.environ.get("DISPLAY"):
    skip("no display (run under xvfb-run)")
if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
    skip("no session bus (run under dbus-run-session)")
try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi  # noqa: E402
    import pyatspi  # noqa: E402,F401  (the package Orca reads through: proves it is installed)
except (ImportError, ValueError) as e:
    skip(f"no AT-SPI client library ({e})")

ap = argparse.ArgumentParser()
ap.add_argument("--station", required=True)
ap.add_argument("--devservice", required=True)
ap.add_argument("--guide", required=True, help="the built-in guide, for the first screen's words")
ap.add_argument("--limit", type=float, default=120, help="seconds a step may take (a sanitizer build starts slowly)")
args = ap.parse_args()

with open(args.guide, encoding="utf-8") as f:
    guide = json.load(f)


def squeezed(s):
    return " ".join(s.split())


def copy_of(code):
    if code not in guide.get("states", {}):
        fail(f"the built-in guide has no {code}")
    return guide["states"][code]


work = tempfile.mkdtemp(prefix="station_atspi_")
started = []
env = dict(os.environ)
for var, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                 ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "run")):
    env[var] = os.path.join(work, sub)
    os.makedirs(env[var], mode=0o700)
env["BROWSER"] = "true"  # the approval page "opens" without a browser
env.pop("NO_AT_BRIDGE", None)  # GTK's switch that would keep the station off the accessibility bus


def ours():
    """Our processes: those started here and the station's installed copy, whose program is in our folder."""
    pids = [p.pid for p in started if p.poll() is None]
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/exe").startswith(work + os.sep):
                pids.append(int(pid))
        except OSError:
            continue
    return pids


def cleanup():
    for pid in ours():
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass
    for p in started:
        if p.poll() is None:
            p.terminate()
    deadline = time.time() + 10
    for p in started:
        try:
            p.wait(max(0.1, deadline - time.time()))
        except subprocess.TimeoutExpired:
            p.kill()
    for pid in ours():
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    shutil.rmtree(work, ignore_errors=True)


def until(what, probe, limit=None, show=None):
    deadline = time.time() + (limit or args.limit)
    while time.time() < deadline:
        got = probe()
        if got:
            return got
        time.sleep(0.2)
    fail(f"timed out waiting for {what}" + (":\n" + show() if show else ""))


# ---- the accessible tree ----

def station_app():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        try:
            if app.get_process_id() in ours():
                return app
        except gi.repository.GLib.Error:
            continue
    return None


def walk(node, out, depth=0):
    try:
        role = node.get_role()
        name = node.get_name() or ""
        states = node.get_state_set()
        n = node.get_child_count()
    except Exception:  # an object that went away while walked
        return
    out.append({"role": role, "name": name, "states": states, "node": node, "depth": depth})
    for i in range(n):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            child = None
        if child is not None:
            walk(child, out, depth + 1)


def tree():
    app = station_app()
    if app is None:
        return []
    out = []
    walk(app, out)
    return out


def showing(n):
    return n["states"].contains(Atspi.StateType.SHOWING)


def text_of(n):
    node = n["node"]
    try:
        if "Text" in node.get_interfaces():
            return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
    except Exception:  # an object that went away while read
        pass
    return n["name"]


def check_screen(label, headline, body, nodes):
    headings = [n for n in nodes if n["role"] == Atspi.Role.HEADING]
    if not any(squeezed(text_of(n)) == squeezed(headline) for n in headings):
        fail(f"{label}: no heading \"{headline}\"; headings: {[n['name'] for n in headings]}")
    if body and not any(squeezed(text_of(n)) == squeezed(body) for n in nodes if n["role"] != Atspi.Role.HEADING):
        fail(f"{label}: no text \"{body}\" in the tree:\n" + dump(nodes))
    buttons = [n for n in nodes if n["role"] == Atspi.Role.PUSH_BUTTON and showing(n)]
    if not buttons:
        fail(f"{label}: no showing button")
    for b in buttons:
        if not b["name"].strip():
            fail(f"{label}: a showing button has no name:\n" + dump(nodes))
    defaults = [b for b in buttons if b["states"].contains(Atspi.StateType.IS_DEFAULT)]
    return buttons, defaults


def dump(nodes):
    return "\n".join("  " * n["depth"] + f"{n['role'].value_nick} \"{n['name']}\"" for n in nodes)


# ---- events: the announcement of a new screen ----

# Delivered by pump() below, on this thread, between reads of the tree.
heard = []


def on_event(event):
    heard.append((event.type, str(event.any_data) if event.any_data is not None else ""))


try:
    # The service, on a free loopback port.
    svc = subprocess.Popen([args.devservice, "--listen", "127.0.0.1:0", "--state", os.path.join(work, "service.json")],
                           stdout=subprocess.PIPE, stderr=open(os.path.join(work, "service.log"), "w"), text=True)
    started.append(svc)
    url = svc.stdout.readline().strip()
    if not url.startswith("http"):
        fail(f"the development service printed no address: {url!r}")

    st_log = open(os.path.join(work, "station.log"), "w")
    station = subprocess.Popen([args.station, "--host", url], env=env, stderr=st_log, stdout=st_log)
    started.append(station)

    listener = Atspi.EventListener.new(on_event)
    for kind in ("object:announcement", "object:property-change:accessible-name", "object:children-changed"):
        listener.register(kind)

    # Events are delivered from a main loop of our own while the tree is read in between.
    from gi.repository import GLib

    ctx = GLib.MainContext.default()

    def pump(seconds):
        end = time.time() + seconds
        while time.time() < end:
            while ctx.pending():
                ctx.iteration(False)
            time.sleep(0.05)

    def screen_with(headline):
        pump(0.1)
        nodes = tree()
        for n in nodes:
            if n["role"] == Atspi.Role.HEADING and squeezed(text_of(n)) == squeezed(headline):
                return nodes
        return None

    # Sign-in: the pane's own words, the sign-in button named and the default.
    signin = until("the sign-in screen in the accessible tree", lambda: screen_with("Secure your phone"),
                   show=lambda: dump(tree()))
    buttons, defaults = check_screen(
        "sign-in", "Secure your phone",
        "Sign in with the Google account you want Tamsel Vaze to reach you on. Nothing else is asked.", signin)
    if not any(b["name"] in ("Sign in with Google", "Try again") for b in defaults):
        fail("sign-in: the sign-in button is not the default button:\n" + dump(signin))
    print(f"station_atspi: sign-in screen read: {len(signin)} objects, buttons {[b['name'] for b in buttons]}")

    # The computer is approved: the guide's first screen.
    def approve():
        try:
            urllib.request.urlopen(urllib.request.Request(url + "/dev/approve", data=b"account=dealer"), timeout=5)
            return True
        except Exception:
            return False

    until("the service to approve the pairing", approve)
    first = copy_of("no_phone")
    headline, body = first["headline"], first.get("body", "")
    nodes = until("the guide's first screen in the accessible tree", lambda: screen_with(headline),
                  show=lambda: dump(tree()))
    buttons, _ = check_screen("guide", headline, body, nodes)
    if any(squeezed(text_of(n)) == "Secure your phone" for n in nodes):
        fail("guide: the sign-in screen's headline is still in the tree:\n" + dump(nodes))
    if not any(n["role"] == Atspi.Role.LIST_ITEM and text_of(n).startswith("Step 1 of 5, Plugged in") for n in nodes):
        fail("guide: the step strip is not read with its places:\n" + dump(nodes))
    names = [b["name"] for b in buttons]
    if "Sign out" not in names:
        fail(f"guide: no \"Sign out\" among the showing buttons {names}")
    pump(0.5)
    said = [h for h in heard if h[0].startswith("object:announcement")]
    if not any(squeezed(headline) in squeezed(h[1]) for h in said):
        fail(f"guide: the new screen was not announced; heard {said[-5:]}")
    print(f"station_atspi: guide screen read: {len(nodes)} objects, buttons {names}; announced {said[-1][1]!r}")
    print("station_atspi: passed")
finally:
    cleanup()
