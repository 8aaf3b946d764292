#!/bin/bash
# The WinHTTP tests' driver (ctest wine.https), on the Linux side:
#
#   https_win32_test.sh TESTS.exe TRUST_CA.exe SERVER.mjs HELPER.mjs [gtest arguments]
#
# Makes a certificate authority that the Wine prefix is told to trust, a
# second one that it is not, and server certificates from both; starts
# server.mjs twice (one with each authority's certificates) and the helper
# (redirects, a chunked body, plain HTTP); runs the tests under wine64 with
# the servers' ports and folder in the environment; stops the servers.
set -euo pipefail
tests=$1 trust_ca=$2 server=$3 helper=$4
shift 4
# shellcheck source=wine_loopback.sh
source "$(dirname "${BASH_SOURCE[0]}")/wine_loopback.sh"

authority trusted
authority untrusted
server_certificates trusted "$work/certs"
server_certificates untrusted "$work/untrusted"
mkdir -p "$work/www"
start 7 "$server" "$work/www" "$work/certs"
start 8 "$server" "$work/www" "$work/untrusted"
start 9 "$helper" "$work/www" "$work/certs"
trust "$trust_ca" trusted

HTTPS_TEST_ROOT=$(winpath "$work/www")
export HTTPS_TEST_ROOT
HTTPS_TEST_PORT=$(field "$work/ports7" port)
HTTPS_TEST_WRONG_HOST_PORT=$(field "$work/ports7" wrongPort)
HTTPS_TEST_UNTRUSTED_PORT=$(field "$work/ports8" port)
HTTPS_TEST_REDIRECT_PORT=$(field "$work/ports9" redirectPort)
HTTPS_TEST_HTTP_PORT=$(field "$work/ports9" httpPort)
HTTPS_TEST_CLOSED_PORT=$(closed_port)
export HTTPS_TEST_PORT HTTPS_TEST_WRONG_HOST_PORT HTTPS_TEST_UNTRUSTED_PORT HTTPS_TEST_REDIRECT_PORT HTTPS_TEST_HTTP_PORT
export HTTPS_TEST_CLOSED_PORT
/usr/lib/wine/wine64 "$tests" "$@"
