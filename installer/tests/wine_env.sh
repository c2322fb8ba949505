# Sourced by the Wine test scripts: the 64-bit Wine of Debian, a prefix of the
# build tree, quiet, without the Mono and Gecko installers.
EQ_WINE=/usr/lib/wine/wine64
EQ_WINESERVER=/usr/lib/wine/wineserver
if [[ ! -x "$EQ_WINESERVER" && -x /usr/lib/wine/wineserver64 ]]; then
  EQ_WINESERVER=/usr/lib/wine/wineserver64
fi
export WINEDEBUG=-all
# Our Xvfb displays are numbered from 140 up, apart from those of other tests.
export WINEDLLOVERRIDES="mscoree,mshtml="

# Makes the prefix once; concurrent callers wait for the first. Windows are
# left unmanaged: Xvfb has no window manager, and Wine would wait two seconds
# for one at every hidden top-level window.
eq_wine_prefix() {
  export WINEPREFIX="$1"
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [[ ! -f "$WINEPREFIX/.eq-ready-1" ]]; then
      rm -rf "$WINEPREFIX"
      xvfb-run -a -n 140 -s "-screen 0 1024x768x24 -nolisten tcp" bash -c '
        "$0" wineboot -i >/dev/null 2>&1
        "$0" reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /d N /f >/dev/null 2>&1
        "$1" -w' "$EQ_WINE" "$EQ_WINESERVER"
      grep -q '"Managed"="N"' "$WINEPREFIX/user.reg" || { echo "wine prefix not set up" >&2; exit 1; }
      touch "$WINEPREFIX/.eq-ready-1"
    fi
  ) 9>"$WINEPREFIX.lock"
}

# Converts a Unix path to the path Wine's Z: drive gives it.
eq_windows_path() {
  local path
  path="$(realpath -m "$1")"
  printf 'Z:%s' "${path//\//\\}"
}
