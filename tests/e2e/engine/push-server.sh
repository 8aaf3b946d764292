#!/usr/bin/env bash
# Builds the stand-in server image with VERSION baked in and publishes it in
# the mirror as corvanti/mcp:latest (and corvanti/mcp:VERSION), so that the
# next `docker pull corvanti/mcp:latest` gets a newer image with a new id.
# Needs the engine and mirror of up.sh.
#
#   push-server.sh VERSION      e.g. push-server.sh 1.1.0
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

[ $# -eq 1 ] || e2e_die "usage: push-server.sh VERSION"
e2e_lock
e2e_mirror_up || e2e_die "no registry mirror answers at $E2E_MIRROR_URL: run up.sh first"
e2e_engine_up || e2e_die "no Docker engine answers: run up.sh first"
e2e_push_server "$1"
