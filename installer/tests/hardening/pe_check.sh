#!/usr/bin/env bash
# What Windows reads from each program's PE headers before it runs a line:
#   - DllCharacteristics: DYNAMIC_BASE (ASLR), HIGH_ENTROPY_VA (anywhere in
#     the 64-bit space) and NX_COMPAT (DEP);
#   - the relocations kept (a .reloc section, and the header does not say
#     "relocations stripped"), without which ASLR cannot move the image;
#   - every ordinary import a KnownDLL, which the loader takes from the
#     system whatever lies beside the program (the other system libraries
#     are delay-loaded; planted_dll_test.sh shows where they come from).
#
#   pe_check.sh PROGRAM.exe...
set -euo pipefail
objdump=x86_64-w64-mingw32-objdump
# The KnownDLLs of Windows 10 and 11
# (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs).
known="advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 gdiplus imagehlp imm32 kernel32 msctf msvcrt
normaliz nsi ole32 oleaut32 psapi rpcrt4 sechost setupapi shcore shell32 shlwapi user32 wldap32 ws2_32"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

for exe in "$@"; do
  name=$(basename "$exe")
  headers=$("$objdump" -p "$exe")
  characteristics=$(sed -n '/^DllCharacteristics/,/^SizeOfStackReserve/p' <<<"$headers")
  for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
    grep -qw "$flag" <<<"$characteristics" || fail "$name: DllCharacteristics lacks $flag"
  done
  grep -q 'relocations stripped' <<<"$(sed -n '/^Characteristics/,/^Time/p' <<<"$headers")" &&
    fail "$name: its relocations are stripped"
  "$objdump" -h "$exe" | grep -qE '^\s*[0-9]+\s+\.reloc\s+0*[1-9a-f]' || fail "$name: no .reloc section"
  while read -r dll; do
    base=$(tr 'A-Z' 'a-z' <<<"${dll%.*}")
    grep -qw "$base" <<<"$known" || fail "$name: imports $dll the ordinary way, and it is not a KnownDLL"
  done < <(sed -n 's/^\s*DLL Name: //p' <<<"$headers")
done
[ "$failures" -eq 0 ] || exit 1
echo "PASS: $* (ASLR with high entropy, DEP, relocations, KnownDLL imports only)"
