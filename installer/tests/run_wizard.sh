#!/usr/bin/env bash
# Builds an NSIS installer of ours that draws every page with the plug-in,
# runs it and its uninstaller under wine64 on Xvfb, clicks through all pages
# (answering the previous-version question with "Uninstall") and keeps a
# screenshot of each page.
# usage: run_wizard.sh PREFIX PLUGIN_DIR WORK_DIR ARTIFACT_DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/wine_env.sh"

if [[ "${1:-}" != "--on-display" ]]; then
  prefix="$1" plugin_dir="$2" work="$3" artifacts="$4"
  rm -rf "$work" "$artifacts"
  mkdir -p "$work/drive" "$artifacts"
  makensis -V2 -DPLUGIN_DIR="$plugin_dir" -DOUTFILE="$work/emberquaint-wizard-test.exe" \
    "$here/nsis/wizard-test.nsi"
  eq_wine_prefix "$prefix"
  exec xvfb-run -a -n 140 -s "-screen 0 1024x768x24 -nolisten tcp" \
    "$here/run_wizard.sh" --on-display "$work" "$artifacts"
fi

work="$2" artifacts="$3"
drive="$work/drive"
install="$work/install"
events="$drive/events.txt"
export EQ_DRIVE_DIR="$(eq_windows_path "$drive")"
consumed=0
shots=0
last_x=0 last_y=0
wine_pid=""

finish() {
  local status=$?
  [[ -n "$wine_pid" ]] && kill "$wine_pid" 2>/dev/null || true
  "$EQ_WINESERVER" -k >/dev/null 2>&1 || true
  "$EQ_WINESERVER" -w >/dev/null 2>&1 || true
  if ((status != 0)); then
    import -window root "$artifacts/failure.png" 2>/dev/null || true
    echo "events so far:" >&2
    cat "$events" >&2 2>/dev/null || true
  fi
  exit "$status"
}
trap finish EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Waits for the next event line; it must be the expected one. Sets last_x and
# last_y to the screen centre of button 1 that the installer reported.
expect_event() {
  local want="$1" line
  for _ in $(seq 1 600); do
    if [[ -f "$events" ]]; then
      line="$(sed -n "$((consumed + 1))p" "$events" | tr -d '\r')"
      if [[ -n "$line" && "$(wc -l <"$events")" -gt "$consumed" ]]; then
        consumed=$((consumed + 1))
        read -r -a words <<<"$line"
        local got="${words[*]:0:${#words[@]}-2}"
        [[ "$got" == "$want" ]] || fail "expected event '$want', got '$line'"
        last_x="${words[-2]}" last_y="${words[-1]}"
        return 0
      fi
    fi
    [[ -n "$wine_pid" ]] && ! kill -0 "$wine_pid" 2>/dev/null && fail "installer ended before '$want'"
    sleep 0.1
  done
  fail "no event '$want'"
}

# Takes screenshots until two in a row agree (a blinking caret may differ by a
# few pixels), and keeps the last one.
screenshot() {
  local name="$1" previous="$work/previous.png" current="$work/current.png" difference
  shots=$((shots + 1))
  local out="$artifacts/$(printf '%02d' "$shots")-$name.png"
  sleep 0.3
  import -window root "$previous"
  for _ in $(seq 1 80); do
    sleep 0.25
    import -window root "$current"
    difference="$(compare -metric AE "$previous" "$current" null: 2>&1 || true)"
    if [[ "$difference" =~ ^[0-9]+$ ]] && ((difference <= 60)); then
      mv "$current" "$out"
      echo "screenshot $out"
      return 0
    fi
    mv "$current" "$previous"
  done
  fail "the screen did not settle for $name"
}

# The colour of one pixel of the last screenshot, as "r g b".
pixel() {
  convert "$1" -format "%[fx:int(255*p{$2,$3}.r)] %[fx:int(255*p{$2,$3}.g)] %[fx:int(255*p{$2,$3}.b)]" info:
}

# Button 1 is painted by the plug-in: blue when enabled, pale when disabled.
check_primary_button() {
  local shot="$1" state="$2" r g b
  read -r r g b <<<"$(pixel "$shot" "$((last_x - 56))" "$((last_y - 16))")"
  if [[ "$state" == enabled ]]; then
    ((b > 200 && r < 70)) || fail "button 1 in $shot is not the plug-in's blue: $r $g $b"
  else
    ((r > 225 && g > 235 && b > 240)) || fail "button 1 in $shot is not the disabled look: $r $g $b"
  fi
}

# Waits until button 1 shows as enabled: the installer enables it a moment after its
# section has ended, which is when the section's event is written.
wait_primary_enabled() {
  local probe="$work/probe.png" r g b
  for _ in $(seq 1 240); do
    import -window root "$probe"
    read -r r g b <<<"$(pixel "$probe" "$((last_x - 56))" "$((last_y - 16))")"
    ((b > 200 && r < 70)) && return 0
    sleep 0.25
  done
  fail "button 1 was not enabled after the files were done"
}

page() {
  local key="$1" state="${2:-enabled}"
  expect_event "shown $key"
  screenshot "$key"
  check_primary_button "$(ls "$artifacts"/*-"$key".png | tail -1)" "$state"
}

click_primary() {
  xdotool mousemove --sync "$last_x" "$last_y" click 1
  xdotool mousemove --sync 2 2
}

run_wine() {
  "$EQ_WINE" "$@" &
  wine_pid=$!
}

wait_wine() {
  local status=0
  wait "$wine_pid" || status=$?
  wine_pid=""
  ((status == 0)) || fail "$1 exited with $status"
}

# Installer: every page, the previous-version question and the removal look.
run_wine "$work/emberquaint-wizard-test.exe" "/D=$(eq_windows_path "$install")"
page welcome
click_primary
page maintenance
click_primary
page directory
click_primary
page ready
click_primary
page confirm
click_primary
page removal disabled
touch "$drive/continue-removal"
expect_event restored
# Button 1 stays disabled while the files go in; the page is checked once they are in (a
# picture taken during the progress would show either state, depending on the machine's speed).
expect_event "shown installing"
screenshot installing
expect_event installed
wait_primary_enabled
screenshot installed
check_primary_button "$(ls "$artifacts"/*-installed.png | tail -1)" enabled
# Show details (at scale 1, 684 left of and 83 above button 1's centre) puts
# the details list in place of the page's texts.
xdotool mousemove --sync "$((last_x - 684))" "$((last_y - 83))" click 1
xdotool mousemove --sync 2 2
screenshot details
click_primary
page finish
click_primary
wait_wine installer
[[ -f "$install/readme.txt" && -f "$install/uninstall.exe" ]] || fail "nothing was installed"

# Uninstaller, run in place.
run_wine "$install/uninstall.exe" "_?=$(eq_windows_path "$install")"
page uninstall
click_primary
expect_event "shown uninstalling"
screenshot uninstalling
expect_event uninstalled
wait_primary_enabled
screenshot uninstalled
check_primary_button "$(ls "$artifacts"/*-uninstalled.png | tail -1)" enabled
click_primary
page removed
click_primary
wait_wine uninstaller
[[ ! -f "$install/readme.txt" ]] || fail "the uninstaller left the installed file"
echo "wizard done: $shots screenshots in $artifacts"
