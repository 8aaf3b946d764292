#!/usr/bin/env bash
# libgcrypt turns to FIPS mode, in which it refuses BLAKE2b, when the file
# /etc/gcrypt/fips_enabled exists or LIBGCRYPT_FORCE_FIPS_MODE is set. On
# Windows that path is \etc\gcrypt\fips_enabled on the current drive, a folder
# any user may create on C:. The signature checks (the crypto suite) must pass
# with either present.
#
# Under Wine a path that starts with "/" names a file of the Linux machine, so
# for the file case the suite runs in a private mount namespace where /etc is
# overlaid and holds the file, besides C:\etc\gcrypt\fips_enabled in the
# prefix (what Windows reads). Without the right to make such a namespace that
# case is skipped, said on the last line.
#
#   fips_test.sh CRYPTO_TESTS.exe OUT_FOLDER
set -euo pipefail
tests=$1 out=$2
rm -rf "$out" && mkdir -p "$out/etc-upper" "$out/etc-work"
export WINEPREFIX="$out/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$wine" wineboot --init >/dev/null 2>&1
/usr/lib/wine/wineserver -w
drive_c="$WINEPREFIX/drive_c"
cp "$tests" "$drive_c/crypto_tests.exe"
mkdir -p "$drive_c/etc/gcrypt" && touch "$drive_c/etc/gcrypt/fips_enabled"
# The current folder on C:, as a user's programs start.
cd "$drive_c"

LIBGCRYPT_FORCE_FIPS_MODE=1 "$wine" 'C:\crypto_tests.exe' >"$out/variable.log" 2>&1 ||
  fail "the signature checks fail with LIBGCRYPT_FORCE_FIPS_MODE set: $(grep -E 'Failure|FAILED' "$out/variable.log" | head -5)"

/usr/lib/wine/wineserver -w
if ! unshare -m --propagation private true 2>/dev/null; then
  echo "PASS with LIBGCRYPT_FORCE_FIPS_MODE; SKIPPED the file case: no private mount namespace here"
  exit 0
fi
unshare -m --propagation private sh -c '
  mount -t overlay overlay -o "lowerdir=/etc,upperdir=$1/etc-upper,workdir=$1/etc-work" /etc &&
  mkdir -p /etc/gcrypt && touch /etc/gcrypt/fips_enabled &&
  exec "$2" "C:\\crypto_tests.exe"' sh "$out" "$wine" >"$out/file.log" 2>&1 ||
  fail "the signature checks fail with \\etc\\gcrypt\\fips_enabled present: $(grep -E 'Failure|FAILED' "$out/file.log" | head -5)"
[ ! -e /etc/gcrypt/fips_enabled ] || fail "the file leaked out of the test's namespace"
echo "PASS: the signature checks hold with LIBGCRYPT_FORCE_FIPS_MODE set and with \\etc\\gcrypt\\fips_enabled present"
