#!/usr/bin/env bash
# corvanti-installer.exe as a user starts it, under Wine on a virtual display
# of its own. No WebView2 Runtime exists in a Wine prefix, so the program
# must show its window (title, a 700 x 550 client area, a frame that cannot
# be resized, centred), then a message box naming the missing runtime and
# where to get it, write the fatal line on standard error, and end with
# status 1 once the box is dismissed. A screenshot of the box is kept.
#
#   exe_test.sh INSTALLER.exe PROBE.exe OUT_FOLDER
set -euo pipefail
exe=$1 probe=$2 out=$3
title="Corvanti Installer"
rm -rf "$out" && mkdir -p "$out"
export WINEPREFIX="$out/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# shellcheck source=../../wine_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../wine_session.sh"

new_prefix

start_display "$out/xvfb.log"

# What Windows reads from the file before it runs it: the version resource
# and the manifest (no elevation, per-monitor DPI awareness, Windows 10/11,
# the current common controls).
"$wine" "$probe" version "Z:$exe" >"$out/version.json" ||
  fail "no version resource"
jq -e '.product == "Corvanti Installer" and .version == "1.1.4"' "$out/version.json" >/dev/null ||
  fail "the version resource is not Corvanti Installer 1.1.4: $(cat "$out/version.json")"
manifest=$(strings "$exe" | sed -n '/<assembly/,/<\/assembly>/p')
for needle in 'level="asInvoker"' '>PerMonitorV2<' 'Microsoft.Windows.Common-Controls" version="6.0.0.0"' \
  '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'; do
  grep -qF "$needle" <<<"$manifest" || fail "the manifest lacks $needle"
done

"$wine" "$exe" 2>"$out/stderr.log" &
installer=$!
pids+=("$installer")

"$wine" "$probe" window "$title" >"$out/window.json" || fail "no window titled '$title'"
"$wine" "$probe" box "$title" >"$out/box.json" || fail "no message box titled '$title'"
sleep 1
import -display "$DISPLAY" -window root "$out/message-box.png"
"$wine" "$probe" dismiss "$title" >/dev/null || fail "could not dismiss the message box"
status=0
timeout 60 tail --pid="$installer" -f /dev/null || fail "the installer did not end after the message box"
wait "$installer" || status=$?

cat "$out/window.json" "$out/box.json"
cat "$out/stderr.log"
jq -e '.client == [700, 550]' "$out/window.json" >/dev/null || fail "the client area is not 700 x 550"
jq -e '.caption and .sysmenu and .visible' "$out/window.json" >/dev/null || fail "no title bar, or not visible"
jq -e '(.thickframe or .maximizebox) | not' "$out/window.json" >/dev/null || fail "the window can be resized"
# Centred on the work area, to a pixel of rounding.
jq -e '((.frame[0] + .frame[2]) - (.work[0] + .work[2]) | fabs) <= 2 and
       ((.frame[1] + .frame[3]) - (.work[1] + .work[3]) | fabs) <= 2' "$out/window.json" >/dev/null ||
  fail "the window is not centred"
jq -e '.text | contains("WebView2 Runtime") and contains("https://developer.microsoft.com/microsoft-edge/webview2/")' \
  "$out/box.json" >/dev/null || fail "the message box does not name the runtime and its download page"
grep -q "^error while running Corvanti Installer: .*WebView2 Runtime" "$out/stderr.log" ||
  fail "no fatal line on standard error"
[ "$status" -eq 1 ] || fail "exit status $status, not 1"

# A copy started by a relaunch waits for the copy that started it: while the
# process its argument names still runs, nothing shows; once that process
# ends, the copy goes on (here to the same message box).
"$wine" "$probe" hold "Z:$out/holder.arg" &
holder=$!
pids+=("$holder")
for _ in $(seq 300); do [ -s "$out/holder.arg" ] && break; sleep 0.1; done
[ -s "$out/holder.arg" ] || fail "the held process did not start"
# (The probe writes its line in text mode: CR LF.)
"$wine" "$exe" "$(tr -d '\r\n' <"$out/holder.arg")" 2>"$out/relaunched-stderr.log" &
relaunched=$!
pids+=("$relaunched")
sleep 3
"$wine" "$probe" absent "$title" >/dev/null || fail "the relaunched copy showed its window while the old one ran"
kill -9 "$holder"
"$wine" "$probe" box "$title" >/dev/null || fail "the relaunched copy showed nothing once the old one had ended"
"$wine" "$probe" dismiss "$title" >/dev/null || fail "could not dismiss the relaunched copy's message box"
timeout 60 tail --pid="$relaunched" -f /dev/null || fail "the relaunched copy did not end after the message box"
status=0
wait "$relaunched" || status=$?
[ "$status" -eq 1 ] || fail "the relaunched copy's exit status is $status, not 1"

echo "PASS: window, message box (screenshot: $out/message-box.png), exit status 1, and a relaunched copy's wait"
