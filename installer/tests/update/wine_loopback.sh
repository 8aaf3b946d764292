# shellcheck shell=bash
# What the Wine update drivers share (sourced, with `set -euo pipefail`): a
# work folder removed at the end, certificate authorities and certificates
# made by openssl, loopback servers whose standard input ends them, and the
# test authority trusted by the Wine prefix ($WINEPREFIX) alone: trust_ca.exe
# adds it to the prefix's LocalMachine "Root" store, never the machine's.
work=$(mktemp -d)
pids=()
cleanup() {
  for fd in 7 8 9; do eval "exec $fd>&-" 2>/dev/null || true; done
  # A Wine process (the prefix's server above all) may have inherited a
  # server's standard input and keep it open: the servers are ended too.
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

quiet() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; "$@"; exit 1; }; }

# winpath PATH: the path as a Wine program sees it.
winpath() { echo "Z:${1//\//\\}"; }

# authority NAME: a self-signed certificate authority in $work/NAME.{key,pem}.
authority() {
  quiet openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/$1.key" \
    -out "$work/$1.pem" -days 2 -subj "/CN=Corvanti Wine Test $1" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
}

# issue AUTHORITY FOLDER NAME SUBJECT_ALT_NAMES: FOLDER/NAME.{key,pem}.
issue() {
  mkdir -p "$2"
  echo "subjectAltName=$4" >"$2/$3.ext"
  echo "extendedKeyUsage=serverAuth" >>"$2/$3.ext"
  quiet openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$2/$3.key" \
    -out "$2/$3.csr" -subj "/CN=$3"
  quiet openssl x509 -req -in "$2/$3.csr" -CA "$work/$1.pem" -CAkey "$work/$1.key" -CAcreateserial \
    -out "$2/$3.pem" -days 2 -extfile "$2/$3.ext"
}

# server_certificates AUTHORITY FOLDER: what server.mjs serves with, the
# server's own (by name and address) and one for another host.
server_certificates() {
  issue "$1" "$2" server "IP:127.0.0.1,DNS:localhost"
  issue "$1" "$2" wrong "DNS:updates.other.invalid"
}

# trust TRUST_CA.exe AUTHORITY: the prefix trusts the authority.
trust() {
  quiet openssl x509 -in "$work/$2.pem" -outform DER -out "$work/$2.der"
  /usr/lib/wine/wine64 "$1" "$(winpath "$work/$2.der")"
  # Its server ends and writes the registry out: what runs next, in any TMPDIR,
  # reads the trusted authority from the prefix.
  /usr/lib/wine/wineserver -w
}

# start FD SCRIPT ROOT CERTS: a server whose standard input is FD (closing it
# ends the server); its line of ports goes to $work/portsFD.
start() {
  local fifo="$work/fifo$1"
  mkfifo "$fifo"
  node "$2" "$3" "$4" <"$fifo" >"$work/ports$1" &
  pids+=($!)
  eval "exec $1>\"$fifo\""
  for _ in $(seq 100); do [ -s "$work/ports$1" ] && break; sleep 0.1; done
  [ -s "$work/ports$1" ] || { echo "the server $2 did not start" >&2; exit 1; }
}

# field FILE NAME: a field of a JSON line.
field() { node -e "process.stdout.write(String(JSON.parse(require('fs').readFileSync('$1','utf8'))['$2']))"; }

# A loopback port where nothing listens.
closed_port() { node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})"; }

# No proxy between WinHTTP and the loopback servers.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
