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
# Xvfb names its display's number once it listens.
start_display() {
  local log=$1 size=${2:-1280x800x24} number display_fd
  exec {display_fd}<> <(:)
  Xvfb -displayfd "$display_fd" -screen 0 "$size" -nolisten tcp >"$log" 2>&1 &
  pids+=($!)
  read -r -t 30 -u "$display_fd" number || fail "Xvfb did not start: $(cat "$log")"
  export DISPLAY=":$number"
}
