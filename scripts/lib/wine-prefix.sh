# shellcheck shell=bash
# Sourced by the scripts that run station.exe under wine. Readies $WINEPREFIX once: a Windows 10
# prefix with stand-ins for the fonts the painter asks for. Each step leaves a marker, so a prefix
# is made once and then reused; a step interrupted half-way runs again next time.
# Needs WINE (the wine command), WINEPREFIX and a `die MESSAGE` function.

prepare_wine_prefix() {
  if [[ ! -f "$WINEPREFIX/.station-win10" ]]; then
    mkdir -p "$WINEPREFIX"
    "$WINE" wineboot --init </dev/null >/dev/null 2>&1 || die "wineboot could not make the prefix $WINEPREFIX"
    "$WINE" winecfg -v win10 </dev/null >/dev/null 2>&1 || die "winecfg could not select Windows 10"
    wineserver -w
    touch "$WINEPREFIX/.station-win10"
  fi
  # The prefix has neither Segoe UI nor Georgia: without stand-ins the painter's text would be
  # drawn in whatever wine picks, or not at all.
  if [[ ! -f "$WINEPREFIX/.station-fonts" ]]; then
    local pair
    for pair in "Segoe UI=DejaVu Sans" "Georgia=DejaVu Serif"; do
      "$WINE" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "${pair%%=*}" /t REG_SZ \
        /d "${pair#*=}" /f </dev/null >/dev/null 2>&1 || die "could not map the font ${pair%%=*}"
    done
    wineserver -w
    touch "$WINEPREFIX/.station-fonts"
  fi
}
