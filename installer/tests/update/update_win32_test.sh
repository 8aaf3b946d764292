#!/bin/bash
# The Windows self-update suite's driver (ctest wine.update), on the Linux side:
#
#   update_win32_test.sh TESTS.exe TRUST_CA.exe SERVER.mjs PACKAGE.exe \
#                        RELEASE_SCRIPT APP_JSON LINUX_BUILD WINDOWS_BUILD [gtest arguments]
#
# Makes the test's certificate authority (trusted by the Wine prefix alone)
# and server certificates, starts server.mjs, makes two minisign key pairs
# ("vendor", whose public key the test programs trust, and "other") and signs
# PACKAGE.exe, the newer release, in every form the tests serve. When
# LINUX_BUILD holds a Linux build, scripts/release also makes a release of
# that build and WINDOWS_BUILD with the vendor key, served under /download.
# Then runs the tests under wine64 with all of it named in the environment.
set -euo pipefail
tests=$1 trust_ca=$2 server=$3 package=$4 release_script=$5 app_json=$6 linux_build=$7 windows_build=$8
shift 8
# shellcheck source=wine_loopback.sh
source "$(dirname "${BASH_SOURCE[0]}")/wine_loopback.sh"

authority trusted
server_certificates trusted "$work/certs"
mkdir -p "$work/www" "$work/sigs"
start 7 "$server" "$work/www" "$work/certs"
trust "$trust_ca" trusted
port=$(field "$work/ports7" port)

for key in vendor other; do quiet minisign -G -W -p "$work/$key.pub" -s "$work/$key.sec"; done
# sign NAME KEY TRUSTED_COMMENT [-l]: $work/sigs/NAME.minisig
sign() { quiet minisign -S -s "$work/$2.sec" -m "$package" -x "$work/sigs/$1.minisig" -t "$3" "${@:4}"; }
stamp="timestamp:1797449227" file="file:corvanti-installer-windows-x86_64.exe"
sign vendor vendor "$stamp	$file	version:1.2.0"
sign other other "$stamp	$file	version:1.2.0"
sign replayed vendor "$stamp	$file	version:1.0.0"
sign linux vendor "$stamp	file:corvanti-installer-linux-x86_64	version:1.2.0"
sign unversioned vendor "$stamp	$file"
sign legacy vendor "legacy" -l

# A release of this build, exactly as a vendor makes one, from a clean
# repository holding the script and app.json.
release_dir=""
if [ -x "$linux_build/bin/corvanti-cli" ]; then
  repo=$work/repo
  mkdir -p "$repo/scripts" "$repo/installer" "$work/builds"
  cp "$release_script" "$repo/scripts/release"
  cp "$app_json" "$repo/installer/app.json"
  quiet git -C "$repo" -c init.defaultBranch=main init -q
  quiet git -C "$repo" add scripts/release installer/app.json
  quiet git -C "$repo" -c user.name="Release Test" -c user.email=release-test@corvanti.invalid \
    -c commit.gpgsign=false commit -q -m "Release fixture"
  ln -s "$(realpath "$linux_build")" "$work/builds/linux"
  ln -s "$(realpath "$windows_build")" "$work/builds/windows-mingw"
  version=$(field "$app_json" version)
  # A code-signing certificate of a test authority: the Windows programs are
  # Authenticode-signed as a vendor's would be.
  authority codesign
  printf 'extendedKeyUsage=codeSigning\nkeyUsage=critical,digitalSignature\n' >"$work/signer.ext"
  quiet openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/signer.key" \
    -out "$work/signer.csr" -subj "/CN=Corvanti Wine Test Signer"
  quiet openssl x509 -req -in "$work/signer.csr" -CA "$work/codesign.pem" -CAkey "$work/codesign.key" \
    -CAcreateserial -out "$work/signer.pem" -days 2 -extfile "$work/signer.ext"
  quiet bash "$repo/scripts/release" "$version" --key "$work/vendor.sec" --pub "$work/vendor.pub" \
    --build-dir "$work/builds" --out "$work/dist" --base-url "https://localhost:$port/download" \
    --authenticode-cert "$work/signer.pem" --authenticode-key "$work/signer.key" \
    --authenticode-ca "$work/codesign.pem"
  ln -s "$work/dist" "$work/www/download"
  mkdir -p "$work/www/updater/windows-x86_64"
  ln -s "$work/dist/$version/windows-x86_64.json" "$work/www/updater/windows-x86_64/1.1.3"
  release_dir=$(winpath "$work/dist/$version")
else
  echo "no Linux build in $linux_build: the release case is skipped" >&2
fi

UPDATE_TEST_ROOT=$(winpath "$work/www")
UPDATE_TEST_SIGNATURES=$(winpath "$work/sigs")
UPDATE_TEST_PORT=$port
UPDATE_TEST_WRONG_HOST_PORT=$(field "$work/ports7" wrongPort)
UPDATE_TEST_KEY=$(base64 -w0 "$work/vendor.pub")
UPDATE_TEST_RELEASE=$release_dir
export UPDATE_TEST_ROOT UPDATE_TEST_SIGNATURES UPDATE_TEST_PORT UPDATE_TEST_WRONG_HOST_PORT UPDATE_TEST_KEY \
  UPDATE_TEST_RELEASE
/usr/lib/wine/wine64 "$tests" "$@"
