#!/bin/sh
# Runs a Windows test program under wine64 on a virtual display of its own, at
# the given scale: run_with_display.sh DPI PROGRAM [ARGUMENTS...]. The Wine
# prefix (WINEPREFIX) is the window tests' own, so its server can be ended
# here without touching other tests; the program learns the scale it should
# see from CORVANTI_TEST_DPI.
set -eu
dpi=$1
shift
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver
"$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
# The scale is read when the server starts: the next run starts a new one.
"$server" -w
status=0
CORVANTI_TEST_DPI=$dpi "$(dirname "$0")/../../../../scripts/with-display" --size 1920x1200x24 "$wine" "$@" || status=$?
"$server" -k 2>/dev/null || true
exit "$status"
