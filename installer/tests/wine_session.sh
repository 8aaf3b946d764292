# shellcheck shell=bash
# Sourced by the scripts that run Windows programs under Wine: the programs
# they start are ended on the way out, with the prefix's server.
#
#   fail TEXT                 say why and end the script with status 1
#   new_prefix                make $WINEPREFIX (set by the script) and wait for it
#   start_display LOG [SIZE]  a virtual display of the script's own, as DISPLAY
wine=/usr/lib/wine/wine64
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  /usr/lib/wine/wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
new_prefix() {
  "$wine" wineboot --init >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
}
# The display lives as long as the script (scripts/with-display, kept
# running in the background until the cleanup ends it).
start_display() {
  local log=$1 size=${2:-1280x800x24} display_fd
  exec {display_fd}< <(exec "$(dirname "${BASH_SOURCE[0]}")/../../scripts/with-display" --size "$size" --log "$log")
  pids+=($!)
  read -r -u "$display_fd" DISPLAY || fail "Xvfb did not start: $(cat "$log")"
  export DISPLAY
}
