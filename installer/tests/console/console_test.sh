#!/usr/bin/env bash
# A console program that the installer's window starts opens no console
# window (each would take the focus, and closing it would end the program).
# console_host.exe, a windowed program, runs the fake through run_captured
# under Wine on a virtual display of its own, where Wine gives a console
# program a window exactly when Windows would; the fake reports whether it
# has one.
#
#   console_test.sh CONSOLE_HOST.exe FAKE.exe OUT_FOLDER
set -euo pipefail
host=$1 fake=$2 out=$3
rm -rf "$out" && mkdir -p "$out"
export WINEPREFIX="$out/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# shellcheck source=../wine_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/../wine_session.sh"

new_prefix

# The display must be there before the prefix's server starts again: Wine's
# desktop, which owns every window of the prefix, takes it from the first
# program that needs it.
start_display "$out/xvfb.log" 1024x768x24

status=0
"$wine" "$host" "Z:$fake" "Z:$out" || status=$?
[ "$status" != 2 ] || fail "the windowed host has a console of its own"
answer=$(cat "$out/answer.txt" 2>/dev/null || true)
[ "$status" = 0 ] || fail "the host could not run the fake (status $status): $answer"
[ "$answer" = hidden ] || fail "the fake reported '$answer' about its console, not 'hidden'"
echo "the fake had a console without a window"
