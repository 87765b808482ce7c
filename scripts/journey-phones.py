#!/usr/bin/env python3
"""What the journey's simulated world is made of: the journey build's settings, and the phones.

    journey-phones.py settings OUT.json
        The development settings, with the signers of the development service's test builds
        (tests/fixtures/builds/builds.json) as the expected certificates, so that a station built
        with them installs what the development service serves.

    journey-phones.py describe OUT.json [SERIAL:STATE ...]
        A phone simulator description (tools/phonesim/README.md) with a Kyocera DuraXV (E4610) per
        argument, fresh from the shop: nothing of ours on it, no owner, no account, taking the
        service's test builds by their SHA-256 and answering the launcher's broadcasts.
        STATE is adb's word ("device", "unauthorized"). No argument: no phone. Written whole
        (a temporary file renamed), so nobody reads half a description.

    journey-phones.py usb DIR [SERIAL:MODE ...]
        The USB device tree (laid out like /sys/bus/usb/devices) with the phones plugged in:
        MODE "off" is the phone with USB debugging off, "on" with it on. No argument: nothing
        plugged in.

The phone is the one tools/devservice/phone_models.cpp describes for the same model; keep the two alike.
"""
import base64
import hashlib
import json
import os
import shutil
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILDS = os.path.join(ROOT, "tests", "fixtures", "builds")

# What each app of the maker asks for in its manifest: the package manager grants nothing else.
REQUESTED = {
    "phone_app": ["RECORD_AUDIO", "CAMERA", "READ_CONTACTS", "WRITE_CONTACTS", "READ_EXTERNAL_STORAGE",
                  "WRITE_EXTERNAL_STORAGE", "CALL_PHONE", "READ_CALL_LOG", "READ_PHONE_STATE",
                  "SYSTEM_ALERT_WINDOW", "REQUEST_INSTALL_PACKAGES"],
    "pictures_app": ["WRITE_EXTERNAL_STORAGE", "READ_EXTERNAL_STORAGE"],
    "launcher": ["READ_PHONE_STATE", "READ_CALL_LOG", "READ_SMS", "WRITE_SECURE_SETTINGS",
                 "REQUEST_INSTALL_PACKAGES"],
}
OWN_APPS = ["com.android.phone", "com.android.settings", "com.android.contacts", "com.kyocera.flipfone.launcher"]
LAUNCHER = "com.quarlo.zvt"
# The Kyocera's USB identities (the station's watched-identities table).
KYOCERA = 0x0482
PIDS = {"off": 0x0A9A, "on": 0x0A9B}


def builds():
    with open(os.path.join(BUILDS, "builds.json")) as f:
        listed = json.load(f)
    for b in listed:
        with open(os.path.join(BUILDS, b["file"]), "rb") as apk:
            b["sha256"] = hashlib.sha256(apk.read()).hexdigest()
    return listed


def development_settings():
    with open(os.path.join(ROOT, "settings", "development.json")) as f:
        return json.load(f)


def write_whole(path, text):
    # An unchanged file keeps its time: the build reads the settings file and would configure again.
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def settings(out):
    s = development_settings()
    signers = {}
    for b in builds():
        signers.setdefault(b["family"], b["signer"])
    s["expected_cert_digests"] = {family: signers.get(family, "") for family in ("phone_app", "pictures_app", "launcher")}
    write_whole(out, json.dumps(s, indent=2) + "\n")


def launcher_key():
    return base64.b64encode(bytes((i * 37 + 11) & 0xFF for i in range(256))).decode()


def phone(serial, state, usb, release_signature, served):
    packages = [{"name": name, "version_name": "9.0", "version_code": 1, "system": True, "uid": 1001 + i,
                 "signatures": ["3082045e"]} for i, name in enumerate(OWN_APPS)]
    installs = []
    for b in served:
        installs.append({"sha256": b["sha256"], "package": {
            "name": b["package"], "version_name": b["version_name"], "version_code": b["version_code"],
            "signatures": [release_signature],
            "requested_permissions": ["android.permission." + p for p in REQUESTED.get(b["family"], [])]}})
    broadcasts = [
        {"action": "com.quarlo.zvt.GET_PUBLIC_KEY", "component": LAUNCHER + "/.PubKeyReceiver", "result": 1,
         "data": launcher_key()},
        {"action": "com.quarlo.zvt.SET_DEALER_KEY", "component": LAUNCHER + "/.KeyReceiver", "result": 1},
        {"action": "com.quarlo.zvt.action.PROVISIONING_DONE", "component": LAUNCHER + "/.ProvisionReceiver",
         "result": 1},
    ]
    return {"serial": serial, "state": state, "usb": usb, "model": "E4610", "manufacturer": "KYOCERA",
            "device": "E4610", "product": "E4610_NA", "android": "9", "sdk": "28", "packages": packages,
            "accounts": [], "broadcasts": broadcasts, "installs": installs}


def pairs(args):
    out = []
    for a in args:
        serial, sep, word = a.partition(":")
        if not sep or not serial or not word:
            sys.exit(f"journey-phones: want SERIAL:WORD, not {a!r}")
        out.append((serial, word))
    return out


def describe(out, args):
    served = builds()
    signature = development_settings()["release_signature"]
    phones = [phone(serial, state, f"1-{i + 1}", signature, served) for i, (serial, state) in enumerate(pairs(args))]
    write_whole(out, json.dumps({"phones": phones}, indent=1) + "\n")


def usb(folder, args):
    # The tree is a link to a folder made whole beforehand, swapped in one rename: a reader sees
    # the old tree or the new one, never none.
    for i, (serial, mode) in enumerate(pairs(args)):
        if mode not in PIDS:
            sys.exit(f"journey-phones: USB mode {mode!r} is neither 'off' nor 'on'")
    parent = os.path.dirname(os.path.abspath(folder))
    n = 0
    while os.path.exists(os.path.join(parent, f".usb-{n}")):
        n += 1
    new = os.path.join(parent, f".usb-{n}")
    os.makedirs(new)
    for i, (serial, mode) in enumerate(pairs(args)):
        dev = os.path.join(new, f"1-{i + 1}")
        os.makedirs(dev)
        for name, value in (("idVendor", f"{KYOCERA:04x}"), ("idProduct", f"{PIDS[mode]:04x}"), ("serial", serial),
                            ("bDeviceClass", "00"), ("busnum", "1"), ("devnum", str(i + 2))):
            with open(os.path.join(dev, name), "w") as f:
                f.write(value + "\n")
    old = os.path.realpath(folder) if os.path.islink(folder) else None
    link = folder + ".link"
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(new, link)
    os.replace(link, folder)
    if old and old != new:
        shutil.rmtree(old, ignore_errors=True)


def main(argv):
    if len(argv) < 3 or argv[1] not in ("settings", "describe", "usb"):
        sys.exit(__doc__)
    if argv[1] == "settings":
        settings(argv[2])
    elif argv[1] == "describe":
        describe(argv[2], argv[3:])
    else:
        usb(argv[2], argv[3:])


if __name__ == "__main__":
    main(sys.argv)
