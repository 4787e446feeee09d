# Shared by scripts/test and scripts/soak: the sanitizer build and a ctest run
# inside a private session bus with a keyring of its own. Sourced, not run.

# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# $1 with $2 parallel jobs.
tandro_build_tests() {
  local build=$1 jobs=$2
  local werror=OFF
  [[ -n ${CI:-} ]] && werror=ON
  # Leak detection (LeakSanitizer) in every test; third-party leaks we cannot
  # free are listed in cmake/lsan-suppressions.txt. OFF turns it off.
  local leak_check=ON
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  export CCACHE_BASEDIR=$root
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DTANDRO_SANITIZE=ON -DTANDRO_LIBRARY_TYPE=SHARED -DTANDRO_WERROR=$werror -DTANDRO_BUILD_BENCH=ON -DTANDRO_LEAK_CHECK=$leak_check >/dev/null
  ninja -C "$build" -j "$jobs"
}

# Runs ctest over the build in $1 with $2 parallel tests; further arguments go
# to ctest. The tests get a private session bus, so the keychain tests reach a
# secret service of their own and never the user's. The keyring lives in a
# fresh folder of its own and is unlocked with the empty password: the newline
# ends that password (with no input at all the daemon waits for a prompter,
# which cannot appear without a display).
tandro_run_ctest() {
  local build=$1 jobs=$2
  shift 2
  dbus-run-session -- bash -c '
    keyrings=$(mktemp -d)
    if command -v gnome-keyring-daemon >/dev/null; then
      printf "\n" | XDG_DATA_HOME="$keyrings" gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
    fi
    rc=0
    build=$0 jobs=$1
    shift
    ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 "$@" || rc=$?
    rm -rf "$keyrings"
    exit $rc
  ' "$build" "$jobs" "$@"
}
