#!/bin/bash
# The Ansible role deploy/ansible/roles/corvanti applied to this machine with
# ansible-playbook (-i localhost, -c local), on the real engine: a check run
# before anything is installed changes nothing; the first run copies the
# programs and installs; the second changes nothing; after `docker stop
# corvanti-mcp` a check run reports the change and leaves the container
# stopped, and a real run starts it again. Each run's play summary and the
# role's status and install reports are compared as one line. The example
# playbook must pass --syntax-check.
#
# corvanti-cli runs under a temporary home (with a space and a non-ASCII
# letter) that holds a .cursor folder, passed through corvanti_environment;
# the programs go to a temporary install folder. Needs the engine of
# tests/e2e/engine/up.sh, refuses to run on an engine that holds anything of
# the installer's, and removes what the runs made. Exit code 0 when every
# check passed.
#
#   bash tests/e2e/ansible/ansible_test.sh CORVANTI_CLI [CORVANTI_INSTALLER]
set -uo pipefail

cli=${1:-}
installer=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
deploy=$(cd "$here/../../../deploy/ansible" && pwd)
helper() { node "$here/helper.mjs" "$@"; }

passed=0
failed=0
ok() { echo "ok - $1"; passed=$((passed + 1)); }
not_ok() { echo "not ok - $1"; failed=$((failed + 1)); }
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

if [ -z "$cli" ] || [ ! -x "$cli" ] || { [ -n "$installer" ] && [ ! -f "$installer" ]; }; then
  not_ok "usage: ansible_test.sh CORVANTI_CLI [CORVANTI_INSTALLER] (got '$cli' '$installer')"
  finish
fi
cli=$(realpath "$cli")
[ -z "$installer" ] || installer=$(realpath "$installer")
command -v ansible-playbook >/dev/null || { not_ok "ansible-playbook not found (apt-get install ansible-core)"; finish; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/corvanti-ansible-XXXXXX")
home="$tmp/Zoë home"
bin=$tmp/bin
mkdir -p "$home/.cursor" "$tmp/controller"

if out=$(ansible-playbook --syntax-check -i "$deploy/inventory.example.ini" "$deploy/site.yml" 2>&1); then
  ok "the example playbook and inventory pass --syntax-check"
else
  not_ok "the example playbook fails --syntax-check:"$'\n'"$out"
fi

if ! before=$(helper claim); then
  not_ok "the engine is clean enough to run on"
  rm -rf "$tmp"
  finish
fi
ok "the engine is clean enough to run on"
cleanup() {
  if helper restore "$before"; then ok "left the engine as it was found"; else not_ok "clean-up"; fi
  rm -rf "$tmp"
}
trap 'echo "not ok - interrupted"; failed=$((failed + 1)); cleanup; finish' INT TERM

node -e 'process.stdout.write(JSON.stringify({
  corvanti_cli_src: process.argv[1], corvanti_installer_src: process.argv[2], corvanti_install_dir: process.argv[3],
  corvanti_install_become: false,
  corvanti_environment: { HOME: process.argv[4], XDG_CONFIG_HOME: `${process.argv[4]}/.config` },
}))' "$cli" "$installer" "$bin" "$home" >"$tmp/vars.json"
cat >"$tmp/play.yml" <<'EOF'
- name: Apply the corvanti role to this machine
  hosts: localhost
  gather_facts: false
  vars:
    ansible_python_interpreter: "{{ ansible_playbook_python }}"
  roles:
    - corvanti
  post_tasks:
    - name: Show the reports
      ansible.builtin.debug:
        msg:
          status: "{{ corvanti_status_report | default(none) }}"
          install: "{{ corvanti_install_report | default(none) }}"
EOF

# play TITLE EXPECTED [OPTIONS]: one ansible-playbook run whose summary line
# must be EXPECTED; the run's output is kept when it is not.
play() {
  local title=$1 expected=$2 got
  shift 2
  (cd "$tmp" && HOME="$tmp/controller" ANSIBLE_STDOUT_CALLBACK=json ANSIBLE_ROLES_PATH="$deploy/roles" \
    ANSIBLE_LOCALHOST_WARNING=false ansible-playbook -i localhost, -c local -e "@$tmp/vars.json" "$@" play.yml \
    >"$tmp/run.json" 2>"$tmp/run.err")
  got=$(helper result "$tmp/run.json" 2>>"$tmp/run.err")
  if [ "$got" = "$expected" ]; then
    ok "$title ($got)"
  else
    not_ok "$title: got '$got', expected '$expected'"
    sed 's/^/#   /' "$tmp/run.err"
  fi
}

expect_container() {
  local state
  state=$(docker container inspect --format '{{.State.Running}}' corvanti-mcp 2>/dev/null) || state=absent
  if [ "$state" = "$1" ]; then ok "corvanti-mcp: $2"; else not_ok "corvanti-mcp running=$state, expected $1 ($2)"; fi
}

play "check mode before anything is installed" "changed=yes failures=0 status=none install=none" --check
if [ -e "$bin" ] || [ -e "$home/.cursor/mcp.json" ]; then
  not_ok "the check run copied or wrote something: $(find "$bin" "$home" 2>/dev/null | tr '\n' ' ')"
else
  ok "the check run copied and wrote nothing"
fi
expect_container absent "no container after the check run"

play "the first run installs" "changed=yes failures=0 status=drift install=changed"
expect_container true "running after the first run"
for pair in "corvanti-cli:$cli" ${installer:+"corvanti-installer:$installer"}; do
  name=${pair%%:*} src=${pair#*:}
  if cmp -s "$src" "$bin/$name" && [ "$(stat -c %a "$bin/$name")" = 755 ]; then
    ok "$name copied, mode 0755"
  else
    not_ok "$bin/$name differs from $src or has mode $(stat -c %a "$bin/$name" 2>&1)"
  fi
done
if [ -s "$home/.cursor/mcp.json" ]; then
  ok "Cursor registered under the home passed in corvanti_environment"
else
  not_ok "no $home/.cursor/mcp.json"
fi

play "the second run changes nothing" "changed=no failures=0 status=ok install=none"

docker stop corvanti-mcp >/dev/null
expect_container false "stopped by the test"
play "check mode reports the stopped server" "changed=yes failures=0 status=drift install=none" --check
expect_container false "still stopped after the check run"
play "a run after the stop starts it again" "changed=yes failures=0 status=drift install=changed"
expect_container true "running again"

cleanup
finish
