#!/usr/bin/env bash
# Brings up a real Docker engine for the end-to-end tests, with a registry
# mirror on loopback serving the stand-in images:
#   corvanti/mcp:latest  (the stand-in server, version $CORVANTI_E2E_SERVER_VERSION, default 1.0.0)
#   alpine:latest        (busybox)
#
# Uses an engine that already answers `docker info` if it has the mirror
# configured; otherwise starts dockerd itself. Starts Debian's docker-registry
# on 127.0.0.1:$CORVANTI_E2E_MIRROR_PORT (default 5055) unless something
# already answers there. What it starts is recorded in $CORVANTI_E2E_STATE
# (default /tmp/corvanti-e2e) so that down.sh stops exactly that.
# Running it again with everything up is quick and changes nothing, except
# that the mirror's corvanti/mcp:latest is put back to the base version if a
# test pushed another one (push-server.sh).
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

base_version=${CORVANTI_E2E_SERVER_VERSION:-1.0.0}
started_ns=$(date +%s%N)

for prog in docker curl node flock; do
    command -v "$prog" >/dev/null || e2e_die "'$prog' not found on PATH"
done

e2e_lock
cd "$E2E_STATE"

# Waits up to $2 seconds for command $1 to succeed; fails early when the
# process recorded as $3 has died.
wait_for() {
    local check=$1 limit=$2 name=$3 deadline
    deadline=$((SECONDS + limit))
    while ! $check; do
        e2e_recorded_pid "$name" >/dev/null || return 1
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.25
    done
}

fail_with_log() {
    echo "[e2e-engine] error: $1" >&2
    echo "----- last lines of $2 -----" >&2
    tail -n 30 "$2" >&2 || true
    exit 1
}

# Starts "$@" detached from this script (own session, no inherited pipes, so
# that a caller such as ctest does not wait for it), logging to $1.log.
start_detached() {
    local name=$1
    shift
    setsid "$@" </dev/null >>"$E2E_STATE/$name.log" 2>&1 9>&- &
    e2e_record "$name" $!
}

# --- an engine that is already running must use the mirror -------------------
mirror_configured() {
    docker info --format '{{json .RegistryConfig.Mirrors}}' 2>/dev/null |
        grep -Fq "\"$E2E_MIRROR_URL/\""
}

if e2e_engine_up && ! mirror_configured; then
    e2e_die "the running Docker engine has no registry mirror $E2E_MIRROR_URL, so 'docker pull corvanti/mcp:latest' cannot reach the stand-in image.
  Add it and restart the engine, e.g. in /etc/docker/daemon.json: { \"registry-mirrors\": [\"$E2E_MIRROR_URL\"] }
  or stop that engine and let up.sh start its own."
fi

# --- registry mirror ---------------------------------------------------------
if e2e_mirror_up; then
    e2e_log "registry mirror already answers at $E2E_MIRROR_URL"
else
    registry_bin=$(command -v docker-registry || command -v registry) ||
        e2e_die "docker-registry not found: apt-get install docker-registry"
    mkdir -p "$E2E_STATE/registry"
    cat >"$E2E_STATE/registry.yml" <<EOF
version: 0.1
log:
  level: warn
  accesslog:
    disabled: true
storage:
  filesystem:
    rootdirectory: $E2E_STATE/registry
  delete:
    enabled: true
http:
  addr: $E2E_MIRROR
  headers:
    X-Content-Type-Options: [nosniff]
EOF
    e2e_log "starting $registry_bin on $E2E_MIRROR (log: $E2E_STATE/registry.log)"
    start_detached registry "$registry_bin" serve "$E2E_STATE/registry.yml"
    wait_for e2e_mirror_up 30 registry ||
        fail_with_log "the registry did not answer at $E2E_MIRROR_URL/v2/ within 30 s" "$E2E_STATE/registry.log"
fi

# --- engine ------------------------------------------------------------------
start_engine() {
    local driver=$1 args
    command -v dockerd >/dev/null || e2e_die "dockerd not found: apt-get install docker.io"
    args=(--registry-mirror "$E2E_MIRROR_URL")
    [ -z "$driver" ] || args+=(--storage-driver "$driver")
    case ${DOCKER_HOST:-} in
        '') ;;
        unix://*) args+=(--host "$DOCKER_HOST") ;;
        *) e2e_die "DOCKER_HOST=$DOCKER_HOST does not answer, and up.sh only starts engines on a unix socket" ;;
    esac
    e2e_log "starting dockerd ${args[*]} (log: $E2E_STATE/dockerd.log)"
    echo "===== $(date -Is) dockerd ${args[*]}" >>"$E2E_STATE/dockerd.log"
    log_start=$(wc -l <"$E2E_STATE/dockerd.log")
    start_detached dockerd dockerd "${args[@]}"
    wait_for e2e_engine_up 60 dockerd
}

if e2e_engine_up; then
    if e2e_recorded_pid dockerd >/dev/null; then
        e2e_log "engine started earlier by up.sh is running"
    else
        e2e_log "using the running engine (not started by up.sh; down.sh will leave it alone)"
    fi
elif e2e_recorded_pid dockerd >/dev/null && wait_for e2e_engine_up 60 dockerd; then
    e2e_log "engine started earlier by up.sh is running"
else
    driver=${CORVANTI_E2E_STORAGE_DRIVER:-}
    if ! start_engine "$driver"; then
        if [ -z "$driver" ] && ! e2e_recorded_pid dockerd >/dev/null &&
            tail -n +"$log_start" "$E2E_STATE/dockerd.log" | grep -qiE 'storage.driver|overlay|graphdriver'; then
            e2e_log "NOTE: dockerd failed with its default storage driver (overlay2); retrying with vfs, which is slower and uses more disk"
            start_engine vfs || fail_with_log "dockerd did not answer 'docker info' within 60 s (vfs)" "$E2E_STATE/dockerd.log"
        else
            fail_with_log "dockerd did not answer 'docker info' within 60 s" "$E2E_STATE/dockerd.log"
        fi
    fi
    mirror_configured || e2e_die "dockerd runs but does not report the mirror $E2E_MIRROR_URL"
    e2e_log "engine up (storage driver: $(docker info --format '{{.Driver}}'))"
fi

# --- images in the mirror ----------------------------------------------------
if [ -n "$(e2e_mirror_config "$E2E_ALPINE_REPO" latest)" ]; then
    e2e_log "mirror already serves alpine"
else
    e2e_push_alpine
fi
current=$(e2e_mirror_server_version)
if [ "$current" = "$base_version" ]; then
    e2e_log "mirror already serves $E2E_SERVER_REPO:latest = version $base_version"
else
    e2e_push_server "$base_version"
fi

elapsed_ms=$((($(date +%s%N) - started_ns) / 1000000))
e2e_log "ready in $((elapsed_ms / 1000)).$((elapsed_ms % 1000 / 100)) s: mirror $E2E_MIRROR_URL, state $E2E_STATE"
