#!/usr/bin/env bash
# Libraries planted beside the Windows programs, as a download folder may hold
# them: stand-ins named after system libraries that are not KnownDLLs
# (winhttp.dll, bcrypt.dll, netapi32.dll, version.dll), each leaving a mark
# file when any process loads it, sit in the programs' own folder and in the
# current folder, and Wine is told to prefer a DLL found on disk to its own
# for those names (as Windows takes the first one its search finds). Then
#
#   - control: window_probe.exe, which imports version.dll the ordinary way,
#     run from the same folder, must leave a mark (else the plants prove
#     nothing here);
#   - corvanti-cli.exe --version, update check (WinHTTP) and
#     call generate_machine_id (BCrypt's random numbers) must leave none, and
#     the real winhttp.dll and bcrypt.dll must have come from System32;
#   - corvanti-installer.exe started as a user starts it (its window, then the
#     message box about the missing WebView2 Runtime, dismissed) must leave
#     none.
#
#   planted_dll_test.sh CLI.exe INSTALLER.exe PROBE.exe OUT_FOLDER STAND_IN.dll...
set -euo pipefail
cli=$1 installer=$2 probe=$3 out=$4
shift 4
stand_ins=("$@")
rm -rf "$out" && mkdir -p "$out/app" "$out/cwd" "$out/marks"
# shellcheck source=../wine_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/../wine_session.sh"
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

names=()
for dll in "${stand_ins[@]}"; do names+=("$(basename "$dll" .dll)"); done
overrides=$(IFS=,; echo "${names[*]}")
export WINEPREFIX="$out/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;$overrides=n,b"
new_prefix

cp "$cli" "$installer" "$probe" "$out/app/"
cp "${stand_ins[@]}" "$out/app/"
cp "${stand_ins[@]}" "$out/cwd/"
export CORVANTI_PLANTED_MARKS
CORVANTI_PLANTED_MARKS=$(windows_path "$out/marks")
app_cli="$out/app/$(basename "$cli")"
app_installer="$out/app/$(basename "$installer")"
app_probe="$out/app/$(basename "$probe")"
cd "$out/cwd"

marks() { (cd "$out/marks" && ls); }
# version.dll is planted for the control only: Wine's own advapi32 imports it,
# and Wine resolves that import through the program's folder while the process
# is being loaded, before any of the program's code runs. On Windows
# advapi32 is a KnownDLL, whose imports come from the system.
# Wine's own winhttp, in turn, imports its crypt32, which imports bcrypt.dll,
# and Wine resolves such imports of its own libraries without the search
# restriction the process set (Windows applies it to a library's
# dependencies too): where WinHTTP runs, a bcrypt.dll mark is Wine's, and the
# program's own use of bcrypt.dll is shown by generate_machine_id instead.
#   no_marks WHAT [ALSO_EXPECTED_MARK...]
no_marks() {
  local what=$1 left
  shift
  left=$(marks | grep -vxF -e 'version.dll.loaded' "${@/#/-e}" || true)
  [ -z "$left" ] || fail "$what loaded a planted library: $(tr '\n' ' ' <<<"$left")"
}
# Where the loader took NAME.dll from, as Wine's loaddll channel reports it.
loaded_from() {
  grep -aoiE "Loaded L\"[^\"]*\\\\\\\\$1\\.dll\"" "$2" | sed -E 's/^Loaded L"//; s/"$//; s/\\\\/\\/g' | sort -u
}
from_system32() {
  local where
  where=$(loaded_from "$1" "$2")
  [ -n "$where" ] || fail "$3 did not load $1.dll at all"
  grep -qivxF 'C:\windows\system32\'"$1"'.dll' <<<"$where" && fail "$3 loaded $1.dll from: $where"
  true
}

# Control: an ordinary import of a non-KnownDLL is taken from the folder.
"$wine" "$app_probe" version "$(windows_path "$app_cli")" >/dev/null 2>&1 || true
marks | grep -qx 'version.dll.loaded' ||
  fail "the control did not load the planted version.dll: the stand-ins cannot show anything here"
rm -f "$out/marks"/*

status=0
"$wine" "$app_cli" --version >"$out/version.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "corvanti-cli.exe --version: status $status: $(cat "$out/version.out")"
no_marks "corvanti-cli.exe --version"

# Any answer will do (no update server is reachable): what matters is that it
# went through WinHTTP, and where that came from.
WINEDEBUG=+loaddll "$wine" "$app_cli" update check >"$out/update.out" 2>"$out/update.err" || true
no_marks "corvanti-cli.exe update check" bcrypt.dll.loaded
from_system32 winhttp "$out/update.err" "corvanti-cli.exe update check"

rm -f "$out/marks"/*
WINEDEBUG=+loaddll "$wine" "$app_cli" call generate_machine_id >"$out/machine.out" 2>"$out/machine.err" ||
  fail "corvanti-cli.exe call generate_machine_id: $(grep -v ':loaddll:' "$out/machine.err")"
grep -q '"machine_id":"[0-9a-f]\{32\}"' "$out/machine.out" || fail "no machine id: $(cat "$out/machine.out")"
no_marks "corvanti-cli.exe call generate_machine_id"
from_system32 bcrypt "$out/machine.err" "corvanti-cli.exe call generate_machine_id"

# The window, on a display of its own; with no WebView2 Runtime it shows a
# message box and ends once that is dismissed.
title="Corvanti Installer"
# The prefix's server ends first: Wine's desktop takes its display from the
# first program that needs one after the server starts.
/usr/lib/wine/wineserver -w
start_display "$out/xvfb.log"
WINEDEBUG=+loaddll "$wine" "$app_installer" 2>"$out/installer.err" &
started=$!
pids+=("$started")
# The probe from its own folder here: a copy among the plants would load them.
"$wine" "$probe" box "$title" >"$out/box.json" || fail "no message box titled '$title'"
"$wine" "$probe" dismiss "$title" >/dev/null || fail "could not dismiss the message box"
timeout 60 tail --pid="$started" -f /dev/null || fail "the installer did not end after the message box"
wait "$started" || true
no_marks "corvanti-installer.exe"
echo "PASS: no planted library loaded; winhttp.dll and bcrypt.dll came from System32"
