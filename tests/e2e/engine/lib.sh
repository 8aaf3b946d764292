# shellcheck shell=bash
# Shared settings and helpers for up.sh, down.sh and push-server.sh (sourced).
#
# CORVANTI_E2E_STATE        state folder (default /tmp/corvanti-e2e)
# CORVANTI_E2E_MIRROR_PORT  loopback port of the registry mirror (default 5055)

E2E_STATE=${CORVANTI_E2E_STATE:-/tmp/corvanti-e2e}
E2E_MIRROR_PORT=${CORVANTI_E2E_MIRROR_PORT:-5055}
E2E_MIRROR=127.0.0.1:$E2E_MIRROR_PORT
E2E_MIRROR_URL=http://$E2E_MIRROR
E2E_SERVER_REPO=corvanti/mcp
E2E_ALPINE_REPO=library/alpine
E2E_ENGINE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_BUILD=$(cd "$E2E_ENGINE_DIR/../../fixtures/server-image" && pwd)/build.sh

e2e_log() { echo "[e2e-engine] $*" >&2; }
e2e_die() { echo "[e2e-engine] error: $*" >&2; exit 1; }

# Serialises up.sh, down.sh and push-server.sh.
e2e_lock() {
    mkdir -p "$E2E_STATE"
    exec 9>"$E2E_STATE/lock"
    flock -w 600 9 || e2e_die "could not lock $E2E_STATE/lock"
}

# Start time of a process (clock ticks since boot), or nothing.
e2e_starttime() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    stat=${stat##*) }
    # fields after the command name: state is 1st, start time is 20th
    set -- $stat
    echo "${20}"
}

# True while the process runs (a zombie waiting to be reaped counts as gone).
e2e_alive() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}

# Records a process we started: "PID STARTTIME" in $E2E_STATE/NAME.pid.
e2e_record() {
    echo "$2 $(e2e_starttime "$2")" >"$E2E_STATE/$1.pid"
}

# Prints the pid recorded under NAME if that very process still runs.
e2e_recorded_pid() {
    local file=$E2E_STATE/$1.pid pid start
    [ -f "$file" ] || return 1
    read -r pid start <"$file" || return 1
    [ -n "$pid" ] && e2e_alive "$pid" && [ "$(e2e_starttime "$pid")" = "$start" ] || return 1
    echo "$pid"
}

e2e_mirror_up() { curl -fsS -o /dev/null --max-time 2 "$E2E_MIRROR_URL/v2/" 2>/dev/null; }
e2e_engine_up() { timeout 20 docker info >/dev/null 2>&1; }

# The config JSON of REPO:TAG in the mirror, or nothing.
e2e_mirror_config() {
    local manifest digest
    manifest=$(curl -fsS --max-time 5 \
        -H 'Accept: application/vnd.docker.distribution.manifest.v2+json' \
        "$E2E_MIRROR_URL/v2/$1/manifests/$2" 2>/dev/null) || return 0
    digest=$(node -e 'console.log(JSON.parse(process.argv[1]).config?.digest ?? "")' "$manifest" 2>/dev/null) || return 0
    [ -n "$digest" ] && curl -fsS --max-time 5 "$E2E_MIRROR_URL/v2/$1/blobs/$digest" 2>/dev/null || true
}

# The CORVANTI_IMAGE_VERSION of the server image the mirror serves as latest.
e2e_mirror_server_version() {
    e2e_mirror_config "$E2E_SERVER_REPO" latest | node -e '
        let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => {
            try {
                const env = JSON.parse(s).config?.Env ?? [];
                const v = env.find((e) => e.startsWith("CORVANTI_IMAGE_VERSION="));
                if (v) console.log(v.slice(v.indexOf("=") + 1));
            } catch {}
        });'
}

# Builds the server image VERSION, pushes it to the mirror as latest and as
# VERSION, and removes the local tags so that a pull has to use the mirror.
e2e_push_server() {
    local version=$1 ref=$E2E_MIRROR/$E2E_SERVER_REPO
    bash "$E2E_BUILD" server "$version" "$ref:latest" >&2
    docker tag "$ref:latest" "$ref:$version"
    docker push -q "$ref:latest" >&2
    docker push -q "$ref:$version" >&2
    docker rmi "$ref:latest" "$ref:$version" >/dev/null
    e2e_log "mirror serves $E2E_SERVER_REPO:latest = version $version"
}

e2e_push_alpine() {
    local ref=$E2E_MIRROR/$E2E_ALPINE_REPO:latest
    bash "$E2E_BUILD" alpine "$ref" >&2
    docker push -q "$ref" >&2
    docker rmi "$ref" >/dev/null
    e2e_log "mirror serves alpine (busybox)"
}
