#!/usr/bin/env bash
# Prepares this Debian machine for the Windows cross-build of the station:
#   1. installs the mingw-w64 toolchain, wine and the build tools from Debian's archive;
#   2. cross-builds OpenSSL and libsodium as static libraries from Debian's source packages into a
#      cache folder named after their versions, once per machine and version;
#   3. makes the include folder that exposes only the header-only libraries (Boost, nlohmann-json).
# The toolchain file (cmake/toolchain-mingw64.cmake) finds the result through the `current` link in
# the cache root. Run it again at any time: when the cache is current it only checks and returns.
#
# Usage: scripts/windows-deps.sh [--force]
#   --force   rebuild the libraries even when the cache holds the current versions
# Environment:
#   STATION_DEPS_CACHE   cache root (default: $HOME/.cache/tamsel-station/windows-deps)
#   STATION_BUILD_JOBS   parallel compile jobs (default: the machine's cores)
# Prints the folder of the built dependencies on standard output; progress goes to standard error.
set -euo pipefail

# Bump when the way the libraries are built changes, so caches made the old way are rebuilt.
readonly RECIPE=1
readonly HOST=x86_64-w64-mingw32
readonly PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
  wine64 wine fonts-wine xvfb xauth
  autoconf automake libtool make patch perl xz-utils
  cmake ninja-build googletest libboost-dev nlohmann-json3-dev
)

say() { printf 'windows-deps: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

force=0
for arg in "$@"; do
  case "$arg" in
    --force) force=1 ;;
    -h | --help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown argument '$arg' (try --help)" ;;
  esac
done
# shellcheck source=scripts/lib/jobs.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/jobs.sh"

# ---- 1. packages ---------------------------------------------------------------------------------
installed() { [[ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" == installed ]]; }

missing=()
for pkg in "${PACKAGES[@]}"; do installed "$pkg" || missing+=("$pkg"); done
if ((${#missing[@]})); then
  ((EUID == 0)) || die "missing packages: ${missing[*]}; run this script as root or install them with apt-get"
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >&2 || die "apt-get update failed"
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2 || die "apt-get install failed"
fi
for tool in "$HOST-gcc-posix" "$HOST-g++-posix" autoreconf libtoolize make patch perl; do
  command -v "$tool" >/dev/null || die "'$tool' is not on the PATH even though its package is installed"
done
for dir in /usr/include/boost /usr/include/nlohmann /usr/src/googletest; do
  [[ -d "$dir" ]] || die "$dir is missing even though its package is installed"
done

# ---- 2. cache root and lock ----------------------------------------------------------------------
if [[ -n "${STATION_DEPS_CACHE:-}" ]]; then
  root="$STATION_DEPS_CACHE"
else
  [[ -n "${HOME:-}" ]] || die "HOME is not set: set STATION_DEPS_CACHE to the cache folder"
  root="$HOME/.cache/tamsel-station/windows-deps"
fi
mkdir -p "$root"
root="$(cd "$root" && pwd -P)"
# One builder at a time per cache: a second run waits, then finds the cache current.
exec 9>"$root/.lock"
if ! flock -n 9; then
  say "another run is building into $root; waiting for it"
  flock 9
fi

publish() {  # publish <key>: point `current` at a finished cache folder and report it
  ln -sfn "$1" "$root/.current.new"
  mv -fT "$root/.current.new" "$root/current"
  printf '%s\n' "$root/$1"
}

# ---- 3. Debian's source index, kept apart from the system's own apt state ----------------------
aptdir="$root/apt"
mkdir -p "$aptdir/lists/partial" "$aptdir/cache/archives/partial"
if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
  srclist="$aptdir/deb-src.sources"
  sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$srclist"
elif grep -Eq '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list 2>/dev/null; then
  srclist="$aptdir/deb-src.list"
  sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$srclist"
else
  die "found no Debian archive in /etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list"
fi
# Private lists and caches: the system's package index must not see the source index.
apt_opts=(
  -o "Dir::Etc::SourceList=$srclist" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$aptdir/lists" -o "Dir::Cache=$aptdir/cache"
  -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
)
((EUID == 0)) && apt_opts+=(-o APT::Sandbox::User=root)

current_key=""
[[ -L "$root/current" && -f "$root/current/.complete" ]] && current_key="$(readlink "$root/current")"

if ! apt-get "${apt_opts[@]}" update -qq >"$aptdir/update.log" 2>&1; then
  if [[ -n "$current_key" && $force == 0 ]]; then
    say "warning: could not read Debian's source index (see $aptdir/update.log); keeping $current_key"
    publish "$current_key"
    exit 0
  fi
  cat "$aptdir/update.log" >&2
  die "could not read Debian's source index"
fi

newest_version() {  # newest_version <source package>
  local best="" v
  while read -r v; do
    if [[ -z "$best" ]] || dpkg --compare-versions "$v" gt "$best"; then best="$v"; fi
  done < <(apt-cache "${apt_opts[@]}" showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p')
  [[ -n "$best" ]] || die "Debian's source index has no package '$1'"
  printf '%s\n' "$best"
}
openssl_version="$(newest_version openssl)"
sodium_version="$(newest_version libsodium)"
toolchain_version="$(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix)"
key="openssl-${openssl_version}_libsodium-${sodium_version}"
key="${key//:/_}"  # an epoch's colon has no place in a folder name
dest="$root/$key"
stamp="recipe=$RECIPE toolchain=$toolchain_version"

# ---- 4. header-only include folder (also repaired on a current cache) ----------------------------
make_header_only() {  # make_header_only <dest>: only Boost and nlohmann, never all of /usr/include
  local inc="$1/header-only/include"
  mkdir -p "$inc"
  ln -sfn /usr/include/boost "$inc/boost"
  ln -sfn /usr/include/nlohmann "$inc/nlohmann"
}

if [[ $force == 0 && -f "$dest/.complete" && "$(cat "$dest/.complete")" == "$stamp" ]]; then
  make_header_only "$dest"
  say "cache is current: $dest"
  publish "$key"
  exit 0
fi

# ---- 5. fetch and unpack the source packages -----------------------------------------------------
started=$SECONDS
work="$(mktemp -d "$root/.work.XXXXXX")"
stage="$work/stage"
trap 'rm -rf "$work"' EXIT
say "building OpenSSL $openssl_version and libsodium $sodium_version into $dest (a few minutes)"

mkdir -p "$work/download"
# apt verifies every file it fetches against the signed index. A source package whose .dsc or
# Debian tarball the mirror lacks still yields its upstream tarball, which is checked below.
if ! (cd "$work/download" && apt-get "${apt_opts[@]}" source --download-only -qq \
  "openssl=$openssl_version" "libsodium=$sodium_version") >"$work/download.log" 2>&1; then
  say "note: apt could not fetch every file of the source packages:"
  grep -E '^(E|Err):' "$work/download.log" | sed 's/^/  /' >&2 || true
fi

patch_notes=()
unpack() {  # unpack <source package> <version> <folder>: upstream tarball plus Debian's patches
  local name="$1" version="${2#*:}" dir="$3" upstream orig debian series line patchfile level
  upstream="${version%-*}"
  orig="$(find "$work/download" -maxdepth 1 -name "${name}_${upstream}.orig.tar.*" ! -name '*.asc' | head -n1)"
  [[ -n "$orig" ]] || die "could not download the source of $name $2 (see $work/download.log)"
  mkdir -p "$dir"
  tar -xf "$orig" -C "$dir" --strip-components=1
  debian="$(find "$work/download" -maxdepth 1 -name "${name}_${version}.debian.tar.*" | head -n1)"
  if [[ -z "$debian" ]]; then
    say "warning: Debian's patches for $name $2 are not on the mirror; building the upstream release"
    patch_notes+=("$name: upstream release only (Debian tarball not available)")
    return
  fi
  tar -xf "$debian" -C "$dir"
  series="$dir/debian/patches/series"
  local count=0
  if [[ -f "$series" ]]; then
    while read -r line; do
      line="${line%%#*}"
      read -r patchfile level <<<"$line" || true
      [[ -n "$patchfile" ]] || continue
      patch -d "$dir" "${level:--p1}" --batch --forward --quiet -i "$dir/debian/patches/$patchfile" \
        >>"$work/patch.log" 2>&1 || die "Debian's patch $patchfile does not apply to $name (see $work/patch.log)"
      count=$((count + 1))
    done <"$series"
  fi
  patch_notes+=("$name: $count Debian patches applied")
}
unpack openssl "$openssl_version" "$work/openssl"
unpack libsodium "$sodium_version" "$work/libsodium"

run_logged() {  # run_logged <log> <command...>: quiet on success, the log's tail on failure
  local log="$1"
  shift
  if ! "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    die "'$*' failed (full log: $log)"
  fi
}

# ---- 6. OpenSSL ------------------------------------------------------------------------------
say "OpenSSL: configuring and building (about 3 minutes)"
step=$SECONDS
(
  cd "$work/openssl"
  log="$work/openssl.log"
  run_logged "$log" ./Configure mingw64 "--cross-compile-prefix=$HOST-" \
    no-shared no-tests no-module no-dso "--prefix=$dest/prefix" --libdir=lib
  run_logged "$log" make -j"$build_jobs" build_libs
  run_logged "$log" make install_dev DESTDIR="$stage"
)
say "OpenSSL built in $((SECONDS - step)) s"

# ---- 7. libsodium ----------------------------------------------------------------------------
say "libsodium: configuring and building (about 1.5 minutes)"
step=$SECONDS
(
  cd "$work/libsodium"
  log="$work/libsodium.log"
  # The upstream tarball carries no configure script; never let autogen fetch config.sub online.
  run_logged "$log" env DO_NOT_UPDATE_CONFIG_SCRIPTS=1 ./autogen.sh
  run_logged "$log" ./configure "--host=$HOST" "--prefix=$dest/prefix" --disable-shared --enable-static \
    "CC=$HOST-gcc-posix" CFLAGS=-O2
  run_logged "$log" make -j"$build_jobs"
  run_logged "$log" make install DESTDIR="$stage"
)
say "libsodium built in $((SECONDS - step)) s"

# ---- 8. publish ------------------------------------------------------------------------------
built="$stage$dest"
for f in include/openssl/ssl.h lib/libssl.a lib/libcrypto.a include/sodium.h lib/libsodium.a; do
  [[ -f "$built/prefix/$f" ]] || die "the build produced no $f"
done
# Nothing here runs the Windows libraries' man pages or programs.
rm -rf "$built/prefix/share" "$built/prefix/bin"
make_header_only "$built"
{
  printf 'openssl %s\nlibsodium %s\ntoolchain gcc-mingw-w64-x86-64-posix %s\nrecipe %s\n' \
    "$openssl_version" "$sodium_version" "$toolchain_version" "$RECIPE"
  printf '%s\n' "${patch_notes[@]}"
} >"$built/manifest.txt"
printf '%s' "$stamp" >"$built/.complete"
rm -rf "$dest"
mv -T "$built" "$dest"
say "built in $((SECONDS - started)) s: $dest"
publish "$key"
