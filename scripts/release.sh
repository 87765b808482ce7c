#!/usr/bin/env bash
# Makes the shipping station.exe, and refuses anything that would ship broken.
#
# Usage: scripts/release.sh [--cert FILE] [--key FILE] [--timestamp URL] [--ca FILE]
#                           SETTINGS.json PLATFORM-TOOLS-FOLDER LIBWDI-FOLDER
#   SETTINGS.json          the release build settings (see settings/development.json for the keys)
#   PLATFORM-TOOLS-FOLDER  holds adb.exe, AdbWinApi.dll and AdbWinUsbApi.dll (and may hold README.md)
#   LIBWDI-FOLDER          holds libwdi.dll, libwdi.dll.sha256 (only its SHA-256, lowercase hexadecimal)
#                          and LICENSE (the library's licence text); all are built into the program
#   --cert FILE            the code-signing certificate (PEM: the signer's, then its intermediates);
#                          default code-signing.pem beside SETTINGS.json
#   --key FILE             its private key (PEM); default code-signing.key beside SETTINGS.json. The
#                          password of an encrypted key comes from STATION_SIGNING_PASSWORD, never
#                          from the command line
#   --timestamp URL        an RFC 3161 timestamp server, so that the signature stays valid after
#                          the certificate expires (none by default)
#   --ca FILE              the roots the signature is verified against (default: Debian's bundle)
# Writes build/release/station.exe, signed with Authenticode (Debian's osslsigncode) and verified,
# and prints what it built and who signed it. A release without a code-signing certificate and key
# is refused: Windows meets an unsigned program with SmartScreen's "Windows protected your PC" and
# an "Unknown publisher" consent prompt at the driver step. The same inputs give the same bytes
# (without a timestamp): the inputs are copied into the build folder with fixed times, the linker
# writes no time stamp, the signing time is the source's last commit, and an exe that holds the
# source or build folder's path is refused.
# Environment:
#   STATION_BUILD_JOBS        parallel compile jobs (default: the machine's cores)
#   STATION_RELEASE_DIR       build folder (default: build/release)
#   STATION_SIGNING_PASSWORD  the password of an encrypted signing key
set -euo pipefail

say() { printf 'release: %s\n' "$*" >&2; }
die() { say "refused: $*"; exit 1; }

usage() {
  say "usage: scripts/release.sh [--cert FILE] [--key FILE] [--timestamp URL] [--ca FILE] SETTINGS.json PLATFORM-TOOLS-FOLDER LIBWDI-FOLDER"
  exit 2
}
cert_arg="" key_arg="" timestamp="" ca=""
while (($#)); do
  case "$1" in
    --cert) (($# >= 2)) || usage; cert_arg=$2; shift 2 ;;
    --key) (($# >= 2)) || usage; key_arg=$2; shift 2 ;;
    --timestamp) (($# >= 2)) || usage; timestamp=$2; shift 2 ;;
    --ca) (($# >= 2)) || usage; ca=$2; shift 2 ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
(($# == 3)) || usage
settings_in=$(realpath -e -- "$1" 2>/dev/null) || die "no settings file $1"
tools_in=$(realpath -e -- "$2" 2>/dev/null) || die "no platform-tools folder $2"
libwdi_in=$(realpath -e -- "$3" 2>/dev/null) || die "no libwdi folder $3"

cd "$(dirname "${BASH_SOURCE[0]}")/.."
source_dir=$PWD
build="${STATION_RELEASE_DIR:-build/release}"
# shellcheck source=scripts/lib/jobs.sh
source scripts/lib/jobs.sh
readonly MINGW=x86_64-w64-mingw32
command -v "$MINGW-objdump" >/dev/null || die "no mingw-w64 tools: run scripts/windows-deps.sh first"
command -v python3 >/dev/null || die "python3 is needed to read the settings file"
command -v osslsigncode >/dev/null || die "no osslsigncode to sign the program with: apt-get install osslsigncode"
command -v openssl >/dev/null || die "no openssl to read the signing certificate with"

# ---- the signing inputs: a code-signing certificate and its key -------------------------------
# Checked before the long build, each with its own message.
beside=$(dirname "$settings_in")
cert=${cert_arg:-$beside/code-signing.pem}
key=${key_arg:-$beside/code-signing.key}
unsigned_note="a release is signed: Windows meets an unsigned program with \"Windows protected your PC\" and an \"Unknown publisher\" prompt"
[[ -f "$cert" ]] || die "no code-signing certificate $cert (name one with --cert, or put code-signing.pem beside the settings; $unsigned_note)"
[[ -f "$key" ]] || die "no code-signing key $key (name it with --key, or put code-signing.key beside the settings; $unsigned_note)"
cert=$(realpath -e -- "$cert") key=$(realpath -e -- "$key")
openssl x509 -in "$cert" -noout 2>/dev/null || die "$cert is not a PEM certificate"
openssl x509 -in "$cert" -noout -ext extendedKeyUsage 2>/dev/null | grep -q "Code Signing" ||
  die "$cert is not a code-signing certificate (its extended key usage does not name Code Signing)"
openssl x509 -in "$cert" -noout -checkend 0 >/dev/null 2>&1 || die "$cert has expired"
key_pass=(-passin env:STATION_SIGNING_PASSWORD)
[[ -n "${STATION_SIGNING_PASSWORD:-}" ]] || key_pass=(-passin pass:)
cert_pub=$(openssl x509 -in "$cert" -noout -pubkey 2>/dev/null)
key_pub=$(openssl pkey -in "$key" "${key_pass[@]}" -pubout 2>/dev/null) ||
  die "$key is not a private key that can be read (an encrypted key's password goes in STATION_SIGNING_PASSWORD)"
[[ "$cert_pub" == "$key_pub" ]] || die "$key is not the key of the certificate $cert"
if [[ -n "$timestamp" && ! "$timestamp" =~ ^https?://[^[:space:]]+$ ]]; then
  die "the timestamp server $timestamp is not an http:// or https:// address"
fi
if [[ -n "$ca" ]]; then ca=$(realpath -e -- "$ca" 2>/dev/null) || die "no file of roots $ca"; fi

# ---- the settings: release values only -------------------------------------------------------
problems=$(python3 - "$settings_in" <<'EOF'
import base64, binascii, json, re, sys
from urllib.parse import urlsplit
path = sys.argv[1]
try:
    with open(path, encoding="utf-8") as f:
        s = json.load(f)
except (OSError, ValueError) as e:
    print(f"{path} is not a JSON settings file: {e}")
    sys.exit()
if not isinstance(s, dict):
    print(f"{path} is not a JSON object")
    sys.exit()
host = s.get("default_host")
if not isinstance(host, str) or not host:
    print("default_host is missing")
else:
    u = urlsplit(host)
    name = (u.hostname or "").rstrip(".")
    if u.scheme != "https" or not name:
        print(f"default_host {host!r} is not an https:// address")
    if name == "example" or name.endswith(".example"):
        print(f"default_host {host!r} is a development address (the reserved .example domain)")
sig = s.get("release_signature")
if not isinstance(sig, str) or not re.fullmatch(r"[0-9a-f]{8}", sig):
    print(f"release_signature {sig!r} is not eight lowercase hexadecimal characters")
digests = s.get("expected_cert_digests")
if not isinstance(digests, dict) or not digests:
    print("expected_cert_digests is missing")
else:
    for family, d in sorted(digests.items()):
        if not isinstance(d, str) or d == "":
            print(f"expected_cert_digests.{family} is empty")
        elif not re.fullmatch(r"[0-9a-f]{64}", d):
            print(f"expected_cert_digests.{family} is not a SHA-256 in lowercase hexadecimal")
pins = s.get("root_pins")
if not isinstance(pins, dict) or not pins:
    print("root_pins is missing")
else:
    for pin, name in sorted(pins.items()):
        try:
            ok = len(base64.b64decode(pin, validate=True)) == 32
        except (binascii.Error, ValueError):
            ok = False
        if not ok:
            print(f"root pin {pin!r} ({name}) does not decode to 32 bytes")
EOF
)
[[ -z "$problems" ]] || die "$(printf 'the settings file %s:\n%s' "$settings_in" "$(sed 's/^/  - /' <<<"$problems")")"

# ---- the platform tools: exactly the files the program embeds --------------------------------
readonly TOOLS=(adb.exe AdbWinApi.dll AdbWinUsbApi.dll)
for f in "${TOOLS[@]}"; do
  [[ -f "$tools_in/$f" && -s "$tools_in/$f" ]] || die "the platform-tools folder $tools_in has no $f (it must hold ${TOOLS[*]})"
done
[[ "$("$MINGW-objdump" -f "$tools_in/adb.exe" 2>/dev/null)" == *"pei-"* ]] ||
  die "$tools_in/adb.exe is not a Windows program"
for f in AdbWinApi.dll AdbWinUsbApi.dll; do
  [[ "$("$MINGW-objdump" -f "$tools_in/$f" 2>/dev/null)" == *"pei-"* ]] || die "$tools_in/$f is not a Windows DLL"
done
while IFS= read -r -d '' extra; do
  name=$(basename "$extra")
  [[ " ${TOOLS[*]} README.md " == *" $name "* ]] || say "note: $name in the platform-tools folder is not embedded"
done < <(find "$tools_in" -mindepth 1 -maxdepth 1 -print0)

# ---- libwdi: the DLL its digest names --------------------------------------------------------
dll="$libwdi_in/libwdi.dll"
[[ -f "$dll" ]] || die "the libwdi folder $libwdi_in has no libwdi.dll"
[[ -f "$dll.sha256" ]] || die "the libwdi folder $libwdi_in has no libwdi.dll.sha256"
# The driver step compares the whole file, trimmed, with the DLL's digest, letter case included:
# sha256sum's "<digest>  libwdi.dll" line or an upper-case digest would make every binding fail.
want=$(<"$dll.sha256")
want="${want#"${want%%[![:space:]]*}"}"
want="${want%"${want##*[![:space:]]}"}"
[[ "$want" =~ ^[0-9a-f]{64}$ ]] ||
  die "$dll.sha256 must hold only the DLL's SHA-256 in lowercase hexadecimal (the driver step compares it exactly)"
have=$(sha256sum "$dll" | awk '{ print $1 }')
[[ "$have" == "$want" ]] || die "libwdi.dll does not match its .sha256 (the file is $have, the .sha256 says $want)"
[[ -f "$libwdi_in/LICENSE" ]] || say "note: the libwdi folder has no LICENSE; the licences text will only name libwdi's licence"

# ---- the build ---------------------------------------------------------------------------------
# Inputs at fixed places, so that nothing of where they came from reaches the build.
inputs="$build/inputs"
rm -rf "$inputs"
mkdir -p "$inputs/platform-tools" "$inputs/libwdi"
cp "$settings_in" "$inputs/settings.json"
for f in "${TOOLS[@]}"; do cp "$tools_in/$f" "$inputs/platform-tools/$f"; done
if [[ -f "$tools_in/README.md" ]]; then
  cp "$tools_in/README.md" "$inputs/platform-tools/README.md"
else
  printf '# Platform tools\n\nadb.exe, AdbWinApi.dll and AdbWinUsbApi.dll of Android SDK Platform-Tools. The station writes\nthese files out side by side at start and runs only adb.exe; adb.exe loads the two DLLs from\nbeside itself.\n' \
    >"$inputs/platform-tools/README.md"
fi
cp "$dll" "$dll.sha256" "$inputs/libwdi/"
for f in LICENSE README.md; do
  if [[ -f "$libwdi_in/$f" ]]; then cp "$libwdi_in/$f" "$inputs/libwdi/$f"; fi
done
touch -d @0 "$inputs"/settings.json "$inputs"/platform-tools/* "$inputs"/libwdi/*

abs_build=$(realpath -m "$build")
# The Windows preset's own flags: the compiler writes no path into these objects (checked below),
# and the compiler cache then serves what the preset's build has compiled already.
flags="-O2 -DNDEBUG"
say "building $build (this takes a while the first time)"
cmake -S . -B "$build" -G Ninja --toolchain cmake/toolchain-mingw64.cmake \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE="$flags" -DCMAKE_CXX_FLAGS_RELEASE="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS_RELEASE="-s -Wl,--no-insert-timestamp" \
  -DSTATION_RELEASE=ON -DSTATION_SETTINGS="$abs_build/inputs/settings.json" \
  -DSTATION_PLATFORM_TOOLS="$abs_build/inputs/platform-tools" \
  -DSTATION_LIBWDI="$abs_build/inputs/libwdi" >"$build.configure.log" 2>&1 ||
  die "the configure step failed: $(grep -m1 -A3 'CMake Error' "$build.configure.log" || tail -n 5 "$build.configure.log")"
SOURCE_DATE_EPOCH=0 cmake --build "$build" -j"$build_jobs" --target station >"$build.build.log" 2>&1 ||
  die "the build failed (see $build.build.log)"

exe="$build/bin/station.exe"
[[ -f "$exe" ]] || die "the build made no $exe"
# The build's one version (CMakeLists.txt's project()), as the program was built with it.
version=$(sed -n 's/.*kVersion = "\([^"]*\)".*/\1/p' "$build/generated/include/base/version.hpp")
[[ -n "$version" ]] || die "the build wrote no version"
for path in "$source_dir" "$abs_build"; do
  ! grep -q -a -F -- "$path/" "$exe" || die "$exe holds the build path $path"
done
imports=$("$MINGW-objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -f)
while read -r import; do
  [[ -n "$import" ]] || continue
  if [[ "${import,,}" == lib*.dll ]] || [[ -n "$(find /usr/lib/gcc/$MINGW /usr/$MINGW -iname "$import" -print -quit 2>/dev/null)" ]]; then
    die "$exe imports $import, which Windows does not have"
  fi
done <<<"$imports"
# What Windows' loader and shell read of it: subsystem, imports, load configuration, resources.
python3 scripts/check-exe.py "$exe" --version "$version" --map "$build/station.map" >"$build.check.txt" 2>&1 ||
  die "the built program is not what Windows should get: $(grep 'check-exe:' "$build.check.txt")"

# ---- the signature ---------------------------------------------------------------------------
# The signing time is the source's own (its last commit), so that the same inputs sign the same;
# a timestamp server's answer differs each time, and says when the signature was really made.
signing_time=$(git log -1 --format=%ct 2>/dev/null || date +%s)
signed="$build/station.signed.exe"
rm -f "$signed"
sign=(osslsigncode sign -certs "$cert" -key "$key" -h sha256 -n "Tamsel Vaze"
      -i "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["faq_address"])' "$settings_in")"
      -time "$signing_time")
[[ -z "$timestamp" ]] || sign+=(-ts "$timestamp")
if [[ -n "${STATION_SIGNING_PASSWORD:-}" ]]; then
  printf '%s' "$STATION_SIGNING_PASSWORD" | "${sign[@]}" -readpass - -in "$exe" -out "$signed" >"$build.sign.log" 2>&1 ||
    die "signing failed: $(tail -n 3 "$build.sign.log")"
else
  "${sign[@]}" -in "$exe" -out "$signed" >"$build.sign.log" 2>&1 || die "signing failed: $(tail -n 3 "$build.sign.log")"
fi
verify=(osslsigncode verify -in "$signed")
[[ -z "$ca" ]] || verify+=(-CAfile "$ca")
"${verify[@]}" >"$build.verify.log" 2>&1 ||
  die "the signed program does not verify: $(grep -m3 -i 'fail\|error' "$build.verify.log" || tail -n 3 "$build.verify.log")"
signer=$(awk '/^Signer.s certificate:/ { s = 1 } s && /Subject:/ { sub(/^[[:space:]]*Subject:[[:space:]]*/, ""); print; exit }' "$build.verify.log")
issuer=$(awk '/^Signer.s certificate:/ { s = 1 } s && /Issuer :/ { sub(/^[[:space:]]*Issuer :[[:space:]]*/, ""); print; exit }' "$build.verify.log")
cp "$signed" "$build/station.exe"

# ---- what was built ----------------------------------------------------------------------------
host=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["default_host"])' "$settings_in")
echo "station.exe $version"
echo "  file:     $build/station.exe"
echo "  size:     $(stat -c %s "$build/station.exe") bytes"
echo "  sha256:   $(sha256sum "$build/station.exe" | awk '{ print $1 }')"
echo "  service:  $host"
echo "  embedded:"
for f in "${TOOLS[@]}" README.md; do
  echo "    platform-tools/$f  $(sha256sum "$inputs/platform-tools/$f" | awk '{ print $1 }')"
done
for f in assets/guide_builtin.json assets/paint/seal.png; do
  echo "    $f  $(sha256sum "$f" | awk '{ print $1 }')"
done
for f in "$build"/libwdi/*; do
  echo "    libwdi/$(basename "$f")  $(sha256sum "$f" | awk '{ print $1 }')"
done
echo "  imports:  $(paste -sd' ' <<<"$imports")"
# What scripts/check-exe.py read of it: subsystem, delay imports, load configuration, resources.
grep -E '^  (subsystem|delay imports|load config|manifest|version|icon sizes):' "$build.check.txt"
echo "  signed:   $signer (issued by $issuer)"
if [[ -n "$timestamp" ]]; then echo "  timestamp: $timestamp"; else echo "  timestamp: none"; fi
