#!/usr/bin/env bash
# scripts/run starts the app beside the stand-in backend: the stand-in's
# upstream settings (TANDRO_STANDIN_*, its provider key among them) reach the
# stand-in and never the app, whose children (the model's shell commands)
# would inherit them; the app gets the stand-in's address and its
# certificate's SHA-256 for the run. Stand-ins for both programs record their environment.
set -euo pipefail
root=$1

work=$(mktemp -d "${TANDRO_TEST_ROOT:-${TMPDIR:-/tmp}}/run-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
build=$work/build
mkdir -p "$build/standin" "$build/src/app"

cat >"$build/standin/tandro-standin-backend" <<STUB
#!/usr/bin/env bash
env >"$work/standin.env"
printf '%s\n' "\$@" >"$work/standin.args"
ready=\${3:?}
printf 'https://127.0.0.1:1\n%s\n' "$(printf 'ab%.0s' {1..32})" >"\$ready.tmp" && mv "\$ready.tmp" "\$ready"
trap 'echo stopped >"$work/standin.stopped"; exit 0' TERM
while :; do sleep 0.05; done
STUB
cat >"$build/src/app/tandro" <<STUB
#!/usr/bin/env bash
env >"$work/app.env"
printf '%s\n' "\$@" >"$work/app.args"
STUB
chmod +x "$build/standin/tandro-standin-backend" "$build/src/app/tandro"

(
  export TANDRO_STANDIN_CHAT_URL=http://127.0.0.1:9/v1
  export TANDRO_STANDIN_CHAT_KEY=standin-key-seen-by-the-standin-only
  # A literal dollar sign: the value must arrive as it stands.
  # shellcheck disable=SC2016
  export TANDRO_STANDIN_EMBEDDINGS_KEY='with space and $dollar'
  export TANDRO_RUN_CHECK_OTHER=kept
  source "$root/scripts/lib/run.sh"
  tandro_run_beside_standin "$build" --first 'second arg'
) 2>"$work/run.err"

fail() { echo "run_check: $*" >&2; cat "$work/run.err" >&2; exit 1; }
[[ -f $work/app.env ]] || fail "the app did not start"
grep -q '^TANDRO_STANDIN_' "$work/app.env" && fail "the app saw: $(grep '^TANDRO_STANDIN_' "$work/app.env")"
grep -qx 'TANDRO_RUN_CHECK_OTHER=kept' "$work/app.env" || fail "the app lost the rest of its environment"
# shellcheck disable=SC2016
for expected in TANDRO_STANDIN_CHAT_URL=http://127.0.0.1:9/v1 \
                TANDRO_STANDIN_CHAT_KEY=standin-key-seen-by-the-standin-only \
                'TANDRO_STANDIN_EMBEDDINGS_KEY=with space and $dollar'; do
  grep -qxF "$expected" "$work/standin.env" || fail "the stand-in did not get $expected"
done
[[ $(cat "$work/app.args") == $'--first\nsecond arg' ]] || fail "the app's arguments: $(cat "$work/app.args")"
grep -qx 'TANDRO_BACKEND_URL=https://127.0.0.1:1' "$work/app.env" || fail "the app did not get the stand-in's address"
grep -qx "TANDRO_BACKEND_CERTIFICATE_SHA256=$(printf 'ab%.0s' {1..32})" "$work/app.env" ||
  fail "the app did not get the stand-in's certificate"
grep -qx -- '--for-app' "$work/standin.args" || fail "the stand-in was not told to stand aside for a backend of the user's own"
[[ -f $work/standin.stopped ]] || fail "the stand-in was not stopped when the app ended"
echo "run_check: passed"
