#!/usr/bin/env bash
# Stops what up.sh started (its dockerd and its registry, as recorded in
# $CORVANTI_E2E_STATE, default /tmp/corvanti-e2e) and nothing else: an engine
# or registry that was already running when up.sh ran is left alone.
#
#   down.sh          stop; keep the state folder (the registry's storage makes
#                    the next up.sh quicker)
#   down.sh --purge  stop, then delete the state folder
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

purge=false
case ${1:-} in
    '') ;;
    --purge) purge=true ;;
    *) e2e_die "usage: down.sh [--purge]" ;;
esac

[ -d "$E2E_STATE" ] || { e2e_log "nothing to stop ($E2E_STATE does not exist)"; exit 0; }
e2e_lock

# Stops the process recorded under NAME: SIGTERM, then SIGKILL after $2 s.
stop_recorded() {
    local name=$1 grace=$2 pid deadline
    if ! pid=$(e2e_recorded_pid "$name"); then
        rm -f "$E2E_STATE/$name.pid"
        return 0
    fi
    e2e_log "stopping $name (pid $pid)"
    kill -TERM "$pid" 2>/dev/null || true
    deadline=$((SECONDS + grace))
    while e2e_alive "$pid" && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
    if e2e_alive "$pid"; then
        e2e_log "$name did not stop within $grace s; killing it"
        kill -KILL "$pid" 2>/dev/null || true
        while e2e_alive "$pid"; do sleep 0.2; done
    fi
    rm -f "$E2E_STATE/$name.pid"
}

# dockerd stops its containers (10 s each at most) and its containerd first.
stop_recorded dockerd 60
stop_recorded registry 10

if $purge; then
    exec 9>&-
    rm -rf "$E2E_STATE"
    e2e_log "removed $E2E_STATE"
fi
