# Used by scripts/run: starts the built app, beside the local stand-in backend
# unless the preferences or TANDRO_BACKEND_URL name a backend of their own;
# when that stand-in ends while the app runs, the app is ended too.
# Sourced, not run.

# The program $2 (tandro, tandro-standin-backend) of $1: a build folder
# (src/app/, standin/) or a prefix it was installed into (bin/).
tandro_program_in() {
  if [[ -x $1/bin/$2 ]]; then
    echo "$1/bin/$2"
  elif [[ $2 == tandro ]]; then
    echo "$1/src/app/tandro"
  else
    echo "$1/standin/$2"
  fi
}

# Runs the app of the build (or installed prefix) in $1 (further arguments go to the app). The
# stand-in's address reaches the app of this run only, in TANDRO_BACKEND_URL,
# with the SHA-256 of the certificate it serves in
# TANDRO_BACKEND_CERTIFICATE_SHA256: nothing that outlives the two (a
# preference) names them, and the app sends nothing to a server on that port
# that does not show that certificate, so a port the stand-in left when it
# was killed leads nothing to whoever takes it.
# The stand-in's upstream settings (TANDRO_STANDIN_*: its provider's address,
# model and key) reach the stand-in only: the app, and so every command the
# model runs through it, starts without them.
tandro_run_beside_standin() {
  local build=$1
  shift
  local workdir ready standin status backend=${TANDRO_BACKEND_URL:-} certificate=""
  if [[ -n $backend ]]; then
    tandro_run_app "$build" "$backend" "${TANDRO_BACKEND_CERTIFICATE_SHA256:-}" "$@"
    return
  fi
  workdir=$(mktemp -d)
  ready="$workdir/standin-url"
  "$(tandro_program_in "$build" tandro-standin-backend)" --for-app --ready-file "$ready" &
  standin=$!
  # Expanded now: the trap runs after this function's locals are gone.
  # shellcheck disable=SC2064
  trap "kill -TERM $standin 2>/dev/null || true; wait $standin 2>/dev/null || true; rm -rf '$workdir'" EXIT
  # The file is whole once it holds both lines: the address and the certificate's SHA-256.
  for _ in $(seq 100); do
    [[ -s $ready && $(wc -l <"$ready") -ge 2 ]] && break
    kill -0 "$standin" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -s $ready && $(wc -l <"$ready") -ge 2 ]]; then
    { read -r backend && read -r certificate; } <"$ready"
    echo "scripts/run: the app talks to the local stand-in backend at $backend" >&2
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
    tandro_run_app "$build" "$backend" "" "$@"
    return
  fi

  tandro_run_app_beside "$standin" "$workdir" "$build" "$backend" "$certificate" "$@"
}

# Runs the app (arguments as tandro_run_app's after the first two) while the
# stand-in whose process id is $1 runs, and ends it, with a message, when
# the stand-in ends first: the app would keep sending its token and chats to
# the stand-in's port, which anyone on the machine may take once it is free.
# $2 is the run's folder, removed at the end.
tandro_run_app_beside() {
  local standin=$1 workdir=$2 ended app status=0
  shift 2
  # The app in place of the subshell: $! is the app's own process id.
  (
    trap - EXIT
    tandro_run_app --exec "$@"
  ) &
  app=$!
  # shellcheck disable=SC2064
  trap "kill -TERM $app $standin 2>/dev/null || true; wait $app $standin 2>/dev/null || true; rm -rf '$workdir'" EXIT
  wait -n -p ended "$app" "$standin" || status=$?
  if [[ ${ended:-} == "$standin" ]]; then
    echo "scripts/run: the stand-in backend ended (exit status $status) while the app ran; the app is ended too," \
      "so that nothing it sends reaches whoever takes the stand-in's port" >&2
    kill -TERM "$app" 2>/dev/null || true
    # One that does not end in time is killed.
    for _ in $(seq 50); do
      tandro_still_runs "$app" || break
      sleep 0.1
    done
    kill -KILL "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
    exit 1
  fi
  return "$status"
}

# Whether the process $1 runs (a child that ended and was not waited for
# yet does not).
tandro_still_runs() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat:0:1} != Z ]]
}

# Runs the app of the build (or installed prefix) in $1 with the backend address $2 for this run
# (none: the preferences' or the production one) and the SHA-256 of the
# certificate that backend shows, $3 (none: any an authority vouches for),
# without TANDRO_STANDIN_*. With --exec first, the app takes the shell's place.
tandro_run_app() {
  local run=()
  if [[ $1 == --exec ]]; then
    run=(exec)
    shift
  fi
  local build=$1 backend=$2 certificate=$3
  shift 3
  local name settings=(-u TANDRO_BACKEND_URL -u TANDRO_BACKEND_CERTIFICATE_SHA256)
  for name in $(compgen -e); do
    [[ $name == TANDRO_STANDIN_* ]] && settings+=(-u "$name")
  done
  [[ -n $backend ]] && settings+=("TANDRO_BACKEND_URL=$backend")
  [[ -n $backend && -n $certificate ]] && settings+=("TANDRO_BACKEND_CERTIFICATE_SHA256=$certificate")
  "${run[@]}" env "${settings[@]}" "$(tandro_program_in "$build" tandro)" "$@"
}
