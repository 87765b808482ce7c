#!/usr/bin/env bash
# Proves scripts/release.sh: each broken input is refused with its own message, and good inputs
# (test ones made here: release-shaped settings, small Windows DLLs and a stand-in adb.exe, a
# stand-in libwdi.dll, a throwaway code-signing certificate) give the same signed station.exe
# twice, from two build folders; the signature verifies, names the throwaway signer, and no longer
# verifies once a byte of the program changes.
#
# Usage: scripts/release-test.sh [--refusals]   (after scripts/windows-deps.sh)
#   --refusals  only the refusals (quick); without it the good inputs are also built twice, which
#               is slow the first time
# Environment: STATION_BUILD_JOBS as for release.sh.
set -uo pipefail

say() { printf 'release-test: %s\n' "$*" >&2; }
cd "$(dirname "${BASH_SOURCE[0]}")/.."
readonly MINGW=x86_64-w64-mingw32
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---- good inputs -------------------------------------------------------------------------------
python3 - settings/development.json "$work/good.json" <<'EOF'
import json, sys
s = json.load(open(sys.argv[1]))
s["default_host"] = "https://station.tamsel-vaze.test"
s["release_signature"] = "1a2b3c4d"
s["expected_cert_digests"] = {k: f"{i:x}" * 64 for i, k in enumerate(sorted(s["expected_cert_digests"]), 1)}
json.dump(s, open(sys.argv[2], "w"), indent=2)
EOF
mkdir -p "$work/tools" "$work/libwdi"
echo 'int main(void) { return 0; }' >"$work/main.c"
echo 'int stand_in(void) { return 0; }' >"$work/dll.c"
"$MINGW-gcc-posix" -O2 -o "$work/tools/adb.exe" "$work/main.c" -Wl,--no-insert-timestamp || exit 1
for f in AdbWinApi.dll AdbWinUsbApi.dll; do
  "$MINGW-gcc-posix" -O2 -shared -o "$work/tools/$f" "$work/dll.c" -Wl,--no-insert-timestamp || exit 1
done
"$MINGW-gcc-posix" -O2 -shared -o "$work/libwdi/libwdi.dll" "$work/dll.c" -Wl,--no-insert-timestamp || exit 1
sha256sum "$work/libwdi/libwdi.dll" | awk '{ print $1 }' >"$work/libwdi/libwdi.dll.sha256"
printf 'A stand-in licence text for the release test.\n' >"$work/libwdi/LICENSE"
# A throwaway code-signing certificate beside the settings, where release.sh looks by default, and
# two that must be refused: one for web servers only, and a key that belongs to another.
certificate() {  # certificate KEY CERT EXTENDED-KEY-USAGE
  openssl req -x509 -newkey rsa:3072 -nodes -keyout "$1" -out "$2" -days 7 \
    -subj "/CN=Tamsel Vaze release test/O=Tamsel Vaze" -addext "extendedKeyUsage=$3" \
    -addext "keyUsage=critical,digitalSignature" -addext "basicConstraints=critical,CA:FALSE" 2>/dev/null || exit 1
}
certificate "$work/code-signing.key" "$work/code-signing.pem" codeSigning
certificate "$work/web.key" "$work/web.pem" serverAuth
certificate "$work/other.key" "$work/other.pem" codeSigning
mkdir -p "$work/unsigned" && cp "$work/good.json" "$work/unsigned/good.json"

failed=0
# refused CASE WANT SETTINGS TOOLS LIBWDI: release.sh must stop with WANT in its message.
refused() {
  local name=$1 want=$2 out
  shift 2
  if out=$(STATION_RELEASE_DIR="$work/refused-build" bash scripts/release.sh "$@" 2>&1); then
    say "FAILED: $name was accepted"
    failed=1
  elif [[ "$out" != *"$want"* ]]; then
    say "FAILED: $name: expected '$want' in: $out"
    failed=1
  else
    say "ok: $name is refused ($(grep -m1 -F -- "$want" <<<"$out" | sed 's/^[[:space:]]*//'))"
  fi
}
edit() {  # edit NAME PYTHON-STATEMENT: a copy of the good settings with one change
  python3 -c "import json,sys; s=json.load(open(sys.argv[1])); $2; json.dump(s, open(sys.argv[2], 'w'))" \
    "$work/good.json" "$work/$1.json"
  echo "$work/$1.json"
}

refused "an .example service address" "is a development address" \
  "$(edit host 's["default_host"]="https://tamsel-vaze.example"')" "$work/tools" "$work/libwdi"
refused "the development signature" "release_signature 'DEVBUILD' is not eight lowercase" \
  "$(edit sig 's["release_signature"]="DEVBUILD"')" "$work/tools" "$work/libwdi"
refused "an upper-case signature" "release_signature '1A2B3C4D' is not eight lowercase" \
  "$(edit sigcase 's["release_signature"]="1A2B3C4D"')" "$work/tools" "$work/libwdi"
refused "an empty certificate digest" "expected_cert_digests.launcher is empty" \
  "$(edit digest 's["expected_cert_digests"]["launcher"]=""')" "$work/tools" "$work/libwdi"
refused "a short root pin" "does not decode to 32 bytes" \
  "$(edit pin 's["root_pins"]["AAAA"]="Short Root"')" "$work/tools" "$work/libwdi"
echo '{"default_host":' >"$work/broken.json"
refused "a settings file that is not JSON" "is not a JSON settings file" \
  "$work/broken.json" "$work/tools" "$work/libwdi"

cp -r "$work/tools" "$work/tools-short" && rm "$work/tools-short/AdbWinUsbApi.dll"
refused "platform tools without AdbWinUsbApi.dll" "has no AdbWinUsbApi.dll" \
  "$work/good.json" "$work/tools-short" "$work/libwdi"
cp -r "$work/tools" "$work/tools-text" && echo "not a program" >"$work/tools-text/adb.exe"
refused "an adb.exe that is not a program" "adb.exe is not a Windows program" \
  "$work/good.json" "$work/tools-text" "$work/libwdi"
cp -r "$work/libwdi" "$work/libwdi-bad" && printf 'x' >>"$work/libwdi-bad/libwdi.dll"
refused "a libwdi.dll its digest does not name" "libwdi.dll does not match its .sha256" \
  "$work/good.json" "$work/tools" "$work/libwdi-bad"
cp -r "$work/libwdi" "$work/libwdi-sum" && (cd "$work/libwdi-sum" && sha256sum libwdi.dll >libwdi.dll.sha256)
refused "a .sha256 in sha256sum's own format" "must hold only the DLL's SHA-256" \
  "$work/good.json" "$work/tools" "$work/libwdi-sum"
cp -r "$work/libwdi" "$work/libwdi-upper" && tr a-f A-F <"$work/libwdi/libwdi.dll.sha256" >"$work/libwdi-upper/libwdi.dll.sha256"
refused "an upper-case .sha256" "must hold only the DLL's SHA-256" \
  "$work/good.json" "$work/tools" "$work/libwdi-upper"
cp -r "$work/libwdi" "$work/libwdi-none" && rm "$work/libwdi-none/libwdi.dll.sha256"
refused "a libwdi.dll without its digest" "has no libwdi.dll.sha256" \
  "$work/good.json" "$work/tools" "$work/libwdi-none"

refused "a release without a code-signing certificate" "no code-signing certificate" \
  "$work/unsigned/good.json" "$work/tools" "$work/libwdi"
refused "a certificate that is not for code signing" "is not a code-signing certificate" \
  --cert "$work/web.pem" --key "$work/web.key" "$work/good.json" "$work/tools" "$work/libwdi"
refused "a key of another certificate" "is not the key of the certificate" \
  --key "$work/other.key" "$work/good.json" "$work/tools" "$work/libwdi"
refused "a timestamp server that is not a web address" "is not an http:// or https:// address" \
  --timestamp "tsa.example" "$work/good.json" "$work/tools" "$work/libwdi"

if [[ "${1:-}" == --refusals ]]; then exit "$failed"; fi

# ---- the same bytes twice ---------------------------------------------------------------------
digests=()
for n in 1 2; do
  say "good inputs, build $n (build/release-test-$n)"
  if ! STATION_RELEASE_DIR="build/release-test-$n" bash scripts/release.sh --ca "$work/code-signing.pem" \
    "$work/good.json" "$work/tools" "$work/libwdi" | tee "$work/release-$n.txt"; then
    say "FAILED: good inputs were refused"
    exit 1
  fi
  digests+=("$(sha256sum "build/release-test-$n/station.exe" | awk '{ print $1 }')")
done
if [[ "${digests[0]}" == "${digests[1]}" ]]; then
  say "ok: both builds are byte for byte the same (sha256 ${digests[0]})"
else
  say "FAILED: the two builds differ (${digests[0]} and ${digests[1]})"
  failed=1
fi

# ---- the signature -----------------------------------------------------------------------------
signed=build/release-test-1/station.exe
if osslsigncode verify -in "$signed" -CAfile "$work/code-signing.pem" >"$work/verify.txt" 2>&1 &&
  grep -q "Signature verification: ok" "$work/verify.txt"; then
  say "ok: the signed program verifies against the throwaway certificate"
else
  say "FAILED: the signed program does not verify: $(tail -n 5 "$work/verify.txt")"
  failed=1
fi
if grep -q "signed:   /CN=Tamsel Vaze release test/O=Tamsel Vaze" "$work/release-1.txt"; then
  say "ok: release.sh names the signer"
else
  say "FAILED: release.sh did not print the signer"
  failed=1
fi
# Whoever changes a byte of the program breaks the signature.
cp "$signed" "$work/tampered.exe"
printf 'X' | dd of="$work/tampered.exe" bs=1 seek=4096 conv=notrunc status=none
if osslsigncode verify -in "$work/tampered.exe" -CAfile "$work/code-signing.pem" >/dev/null 2>&1; then
  say "FAILED: a changed program still verifies"
  failed=1
else
  say "ok: a changed program no longer verifies"
fi
# Signing left what Windows reads of the program as it was.
if python3 scripts/check-exe.py "$signed" >/dev/null; then
  say "ok: the signed program passes scripts/check-exe.py"
else
  say "FAILED: the signed program fails scripts/check-exe.py"
  failed=1
fi
exit "$failed"
