#!/usr/bin/env bash
# The keychain tests never reach the Secret Service of the session they are
# run from: run outside scripts/test, from a "desktop session" whose bus is a
# listener that records every connection, they start a bus and a keyring of
# their own (and pass against it), and nothing connects to the desktop's bus.
set -euo pipefail
program=$1
python=${TANDRO_PYTHON:-python3}
work=$(mktemp -d)
listener=
cleanup() {
  [[ -n $listener ]] && kill "$listener" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$python" - "$work/desktop-bus" "$work/connections" "$work/ready" <<'PY' &
import os, socket, sys
path, log, ready = sys.argv[1:4]
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
server.listen(16)
open(ready, 'w').close()
while True:
    connection, _ = server.accept()
    with open(log, 'a') as f:
        f.write('connected\n')
    connection.close()
PY
listener=$!
for _ in $(seq 100); do [[ -e $work/ready ]] && break; sleep 0.1; done
[[ -e $work/ready ]] || { echo "the desktop bus stand-in did not start" >&2; exit 1; }

status=0
env -u TANDRO_TEST_SESSION_BUS -u CI DBUS_SESSION_BUS_ADDRESS="unix:path=$work/desktop-bus" \
  TANDRO_TEST_ROOT="$work" "$program" keychain_service >"$work/output" 2>&1 || status=$?
if ((status)); then
  cat "$work/output" >&2
  echo "the keychain tests failed outside the test script's bus" >&2
  exit 1
fi
if [[ -s $work/connections ]]; then
  echo "the keychain tests connected to the desktop session's bus" >&2
  exit 1
fi
if command -v dbus-daemon >/dev/null && command -v gnome-keyring-daemon >/dev/null &&
  ! grep -q '^PASS   : KeychainServiceTest::storeRetrieveReplaceDelete' "$work/output"; then
  cat "$work/output" >&2
  echo "the keychain tests did not run against a keyring of their own" >&2
  exit 1
fi
# The bus the test started ends with it.
sleep 0.5
left=$(pgrep -f -- "$work/" | grep -vx "$listener" || true)
if [[ -n $left ]]; then
  ps -o pid=,args= -p "${left//$'\n'/,}" >&2 || true
  echo "the test left its own bus or keyring running" >&2
  exit 1
fi
echo "keychain isolation: ok"
