#!/usr/bin/env bash
# scripts/run with the real stand-in backend: its address reaches the app of
# the run only (TANDRO_BACKEND_URL, with the SHA-256 of its certificate in
# TANDRO_BACKEND_CERTIFICATE_SHA256) and no preference names it, while the two
# run or after either was killed outright (a stand-in that dies ends the app
# of the run, with a message); an address an earlier version of
# the stand-in left in the preferences is removed, a user's own is kept (and
# then no stand-in starts). The app is a stand-in that notes what it saw.
set -euo pipefail
root=$1
standin=$2

work=$(mktemp -d "${TANDRO_TEST_ROOT:-${TMPDIR:-/tmp}}/run-standin-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
unset TANDRO_BACKEND_URL
config=$XDG_CONFIG_HOME/Tandro
build=$work/build
mkdir -p "$build/standin" "$build/src/app" "$HOME"

# The real stand-in, its process id noted (exec keeps it).
cat >"$build/standin/tandro-standin-backend" <<STUB
#!/usr/bin/env bash
echo \$\$ >"$work/standin.pid"
exec "$standin" "\$@"
STUB
# The app notes its backend address and the preferences as they are while
# it runs, then ends as app.end says.
cat >"$build/src/app/tandro" <<STUB
#!/usr/bin/env bash
printf '%s\n' "\${TANDRO_BACKEND_URL-}" >"$work/app.url"
printf '%s\n' "\${TANDRO_BACKEND_CERTIFICATE_SHA256-}" >"$work/app.certificate"
echo \$\$ >"$work/app.pid"
cat "$config"/* >"$work/app.config" 2>/dev/null || true
case \$(cat "$work/app.end") in
  kill-standin) kill -KILL "\$(cat "$work/standin.pid")"; exec sleep 60 ;;
  kill-app) kill -KILL \$\$ ;;
esac
STUB
chmod +x "$build/standin/tandro-standin-backend" "$build/src/app/tandro"

fail() { echo "run_standin_check: $*" >&2; cat "$work/run.err" >&2 2>/dev/null; exit 1; }

# Runs scripts/run's launch with the app ending as $1.
launch() {
  echo "$1" >"$work/app.end"
  rm -f "$work/app.url" "$work/app.config" "$work/standin.pid"
  (
    source "$root/scripts/lib/run.sh"
    tandro_run_beside_standin "$build"
  ) 2>"$work/run.err" || true
  [[ -f $work/app.url ]] || fail "$1: the app did not start"
}

# The stand-in of the last launch is gone, and nothing in the preferences
# named its address, then or now.
standin_left_nothing() {
  local url
  url=$(cat "$work/app.url")
  [[ $url =~ ^https://127\.0\.0\.1:[0-9]+$ ]] || fail "$1: the app's backend address: '$url'"
  [[ $(cat "$work/app.certificate") =~ ^[0-9a-f]{64}$ ]] || fail "$1: the app's backend certificate: '$(cat "$work/app.certificate")'"
  ! grep -qF "$url" "$work/app.config" 2>/dev/null || fail "$1: the preferences named $url while it ran"
  ! grep -rqF "$url" "$XDG_CONFIG_HOME" 2>/dev/null || fail "$1: $url is left in $(grep -rlF "$url" "$XDG_CONFIG_HOME")"
  ! grep -rq backendBaseURL "$XDG_CONFIG_HOME" 2>/dev/null || fail "$1: a backend address is left in the preferences"
  for _ in $(seq 50); do
    kill -0 "$(cat "$work/standin.pid")" 2>/dev/null || return 0
    sleep 0.1
  done
  fail "$1: the stand-in still runs"
}

for ending in quit kill-app kill-standin; do
  launch "$ending"
  standin_left_nothing "$ending"
done
# The app whose stand-in died was ended, and the user told why.
grep -q "the stand-in backend ended" "$work/run.err" || fail "no word that the stand-in ended"
! kill -0 "$(cat "$work/app.pid")" 2>/dev/null || fail "the app still runs after its stand-in died"
(( SECONDS < 50 )) || fail "the app was not ended when its stand-in died"


# An address an earlier stand-in left behind (noted beside the preferences).
mkdir -p "$config"
printf '[General]\nbackendBaseURL=http://127.0.0.1:4\nprivacyMode=Private Mode\n' >"$config/Tandro.ini"
printf '[General]\nmanagedBackendBaseURL=http://127.0.0.1:4\n' >"$config/standin.ini"
launch quit
standin_left_nothing "an earlier stand-in's address"
[[ ! -e $config/standin.ini ]] || fail "the earlier stand-in's note is still there"
grep -qx 'privacyMode=Private Mode' "$config/Tandro.ini" || fail "the other preferences were lost"

# A backend of the user's own: no stand-in, nothing for the app to override it.
printf '[General]\nbackendBaseURL=http://127.0.0.1:8000\n' >"$config/Tandro.ini"
launch quit
[[ -z $(cat "$work/app.url") ]] || fail "the app got $(cat "$work/app.url") beside a backend of the user's own"
[[ -z $(cat "$work/app.certificate") ]] || fail "the app got a certificate beside a backend of the user's own"
if [[ -e $work/standin.pid ]] && kill -0 "$(cat "$work/standin.pid")" 2>/dev/null; then
  fail "a stand-in runs beside a backend of the user's own"
fi
grep -qx 'backendBaseURL=http://127.0.0.1:8000' "$config/Tandro.ini" || fail "the user's own backend address was removed"
echo "run_standin_check: passed"
