# Used by scripts/run: starts the built app, beside the local stand-in backend
# unless the preferences name a backend of their own. Sourced, not run.

# Runs the app of the build in $1 (further arguments go to the app). The
# stand-in's upstream settings (TANDRO_STANDIN_*: its provider's address, model
# and key) reach the stand-in only: the app, and so every command the model
# runs through it, starts without them.
tandro_run_beside_standin() {
  local build=$1
  shift
  local workdir ready standin status
  workdir=$(mktemp -d)
  ready="$workdir/standin-url"
  "$build/standin/tandro-standin-backend" --point-app --ready-file "$ready" &
  standin=$!
  # Expanded now: the trap runs after this function's locals are gone.
  # shellcheck disable=SC2064
  trap "kill -TERM $standin 2>/dev/null || true; wait $standin 2>/dev/null || true; rm -rf '$workdir'" EXIT
  for _ in $(seq 100); do
    [[ -s $ready ]] && break
    kill -0 "$standin" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -s $ready ]]; then
    echo "scripts/run: the app talks to the local stand-in backend at $(cat "$ready")" >&2
  elif kill -0 "$standin" 2>/dev/null; then
    echo "scripts/run: the stand-in backend did not come up in time" >&2
    exit 1
  else
    trap - EXIT
    status=0
    wait "$standin" || status=$?
    rm -rf "$workdir"
    if [[ $status -ne 3 ]]; then
      echo "scripts/run: the stand-in backend did not start (exit status $status)" >&2
      exit 1
    fi
    # A backend address of your own is configured: nothing else is started.
  fi

  local name unset_standin=()
  for name in $(compgen -e); do
    [[ $name == TANDRO_STANDIN_* ]] && unset_standin+=(-u "$name")
  done
  env "${unset_standin[@]}" "$build/src/app/tandro" "$@"
}
