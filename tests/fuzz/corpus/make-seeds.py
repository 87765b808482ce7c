#!/usr/bin/env python3
"""Writes the seeds that are derived from files kept elsewhere in the repository: the signed APK
fixtures (tests/fixtures/apk) and the built-in guide. The hand-written seeds beside them are kept
as they are. Run from anywhere; commit what it writes."""
import json
import os
import shutil
import zipfile

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.normpath(os.path.join(here, "..", "..", ".."))
apks = os.path.join(root, "tests", "fixtures", "apk")


def out(target, name, data):
    folder = os.path.join(here, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# Whole APKs, one of each scheme, a rotated v3 signer and a v3.1 rotation: the smallest fixtures
# there are.
for name in ["v1-ec.apk", "v2-rsa.apk", "v3-ec.apk", "v123-rotated.apk", "v31-rotated.apk"]:
    shutil.copy(os.path.join(apks, name), os.path.join(here, "apk_verify", name))
    shutil.copy(os.path.join(apks, name), os.path.join(here, "apk_parts", name))

# The binary manifest alone, and the signing block's v2 and v3 values cut out of their APKs.
with zipfile.ZipFile(os.path.join(apks, "v1-ec.apk")) as z:
    out("apk_parts", "AndroidManifest.xml", z.read("AndroidManifest.xml"))
    # The JAR signature's files, as the v1 target packs them: a platform level, then the pieces.
    pieces = [z.read("META-INF/MANIFEST.MF"), z.read("META-INF/EC.SF"), z.read("META-INF/EC.EC"),
              z.read("res/raw/hello.txt")]
    out("apk_v1", "v1-ec", bytes([0]) + b"\n--\n".join(pieces))
    out("apk_v1", "v1-ec-min18", bytes([17]) + b"\n--\n".join(pieces))
# Signed attributes (the duplicate-free control) and a certificate stored in BER.
for name in ["v1-attrs", "v1-ber-cert"]:
    with zipfile.ZipFile(os.path.join(apks, name + ".apk")) as z:
        pieces = [z.read("META-INF/MANIFEST.MF"), z.read("META-INF/CERT.SF"), z.read("META-INF/CERT.RSA"),
                  z.read("res/raw/hello.txt")]
        out("apk_v1", name, bytes([23]) + b"\n--\n".join(pieces))

# The built-in guide, cut to one state and one model, with the state it is asked about in front.
with open(os.path.join(root, "assets", "guide_builtin.json"), encoding="utf-8") as f:
    guide = json.load(f)
small = {
    "strip": guide["strip"],
    "steps": guide["steps"],
    "states": {"account_on_phone": guide["states"]["account_on_phone"]},
    "models": guide["models"][:2],
    "sealed_unconfirmed": guide["sealed_unconfirmed"],
}
out("guide", "one-state", b"account_on_phone\n--\n" + json.dumps(small).encode())
out("guide", "words", b"E4610\n--\n" + json.dumps({"picture_words": guide["picture_words"],
                                                     "logo_parts": guide["logo_parts"]}).encode())
