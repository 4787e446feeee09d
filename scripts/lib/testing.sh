# Shared by scripts/test and scripts/soak: the sanitizer build and a ctest run
# inside a private session bus with a keyring of its own. Sourced, not run.

# Sets TANDRO_CPU to the processor time (user and system, whole seconds) of
# the calling shell's children that have ended and been waited for. Not in a
# command substitution: a subshell starts with none.
tandro_children_cpu() {
  local file
  file=$(mktemp)
  times >"$file"
  TANDRO_CPU=$(awk 'NR == 2 {
    total = 0
    for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); total += t[1] * 60 + t[2] }
    printf "%d\n", total
  }' "$file")
  rm -f "$file"
}

# Builds everything but the benchmarks with AddressSanitizer and
# UndefinedBehaviorSanitizer into $1 with $2 parallel jobs, with clang 16: it
# builds them in about two thirds of g++'s processor time, and the unity-clash
# check reads its line tables (DWARF 4, cmake/TandroModule.cmake). The
# benchmarks are never run there (they measure a Release build); the syntax
# check compiles each.
tandro_build_tests() {
  local build=$1 jobs=$2
  local werror=OFF
  [[ -n ${CI:-} ]] && werror=ON
  # Leak detection (LeakSanitizer) in every test; third-party leaks we cannot
  # free are listed in cmake/lsan-suppressions.txt. OFF turns it off.
  local leak_check=ON
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  export CCACHE_BASEDIR=$root
  tandro_keep_compiler "$build" clang++-16
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-16 \
    -DCMAKE_AUTOGEN_PARALLEL="$jobs" -DTANDRO_SANITIZE=ON -DTANDRO_LIBRARY_TYPE=SHARED -DTANDRO_WERROR=$werror -DTANDRO_BUILD_BENCH=OFF -DTANDRO_LEAK_CHECK=$leak_check \
    $(tandro_unity_batches) >/dev/null
  ninja -C "$build" -j "$jobs"
}

# Builds the program users get into $1 with $2 parallel jobs: static and
# Release in unity batches, as scripts/run builds it (g++ 12, with its
# optimiser's warnings), no tests. Warnings are errors in CI, as in the test
# build.
tandro_build_static_program() {
  local build=$1 jobs=$2
  local werror=OFF
  [[ -n ${CI:-} ]] && werror=ON
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  export CCACHE_BASEDIR=$root
  tandro_keep_compiler "$build" g++
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ -DCMAKE_AUTOGEN_PARALLEL="$jobs" \
    -DTANDRO_WERROR=$werror -DTANDRO_BUILD_TESTS=OFF -DTANDRO_BUILD_BENCH=OFF $(tandro_unity_batches) >/dev/null
  ninja -C "$build" -j "$jobs"
}

# The unity batch sizes of a full build. CI compiles the tree once from
# scratch, so it takes batches of 48 files: a folder is mostly one batch, and
# each header, inline function and template is compiled once where batches
# of 12 compile it up to four times (the test build from scratch: 31
# processor-minutes against 34; the largest batch takes about 1.6 GB with
# clang 16's sanitizers). A developer's build keeps batches of 12, so an
# edited file recompiles a quarter as much. Both are passed every time, as
# cmake keeps a cached size.
tandro_unity_batches() {
  local size=12
  [[ -n ${CI:-} ]] && size=48
  echo "-DTANDRO_UNITY_LIB_BATCH=$size -DTANDRO_UNITY_TEST_BATCH=$size"
}

# A build folder configured with another compiler than $2 starts afresh:
# cmake cannot change the compiler of a configured folder.
tandro_keep_compiler() {
  local build=$1 name=$2 configured
  [[ -f $build/CMakeCache.txt ]] || return 0
  configured=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
  if [[ $configured != "$name" && $configured != "$(command -v "$name")" ]]; then
    rm -rf "$build"
  fi
}

# Compiles every file of the tree (the program, the stand-in, the tests, the
# fuzz targets, the benchmarks) on its own with Debian's clang (14) and its
# -fsyntax-only, the project's warnings as errors, into $1 with $2 parallel
# jobs: each file includes what it uses and the oldest clang the tree supports
# takes it (scripts/check-syntax). Then g++ (12) compiles what the static
# program's build leaves out (the tests and the benchmarks), in $1-gcc: a
# contributor's own build with g++ and the tests on is warning-free too.
# Fails when either check does.
tandro_check_syntax() {
  local build=$1 jobs=$2 rc=0
  scripts/check-syntax --compiler clang++-14 --build "$build" --jobs "$jobs" || rc=$?
  tandro_gcc_test_objects "$build-gcc" "$jobs" || rc=$?
  return $rc
}

# Compiles the objects of the tests and the benchmarks with g++ 12 (Debug,
# the project's warnings as errors, the unity batches of a full build) into $1
# with $2 parallel jobs, linking nothing: the program and the stand-in are
# g++'s already in the static build, and the file-by-file check is clang's.
# These are ordinary compiles, so the compiler cache keeps them.
tandro_gcc_test_objects() {
  local build=$1 jobs=$2 objects
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  export CCACHE_BASEDIR=$root
  tandro_keep_compiler "$build" g++
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++ -DCMAKE_AUTOGEN_PARALLEL="$jobs" \
    -DTANDRO_WERROR=ON -DTANDRO_BUILD_TESTS=ON -DTANDRO_BUILD_BENCH=ON $(tandro_unity_batches) >/dev/null || return
  objects=$(ninja -C "$build" -t targets all | sed -n 's/^\(\(tests\|bench\)\/[^:]*\.o\): .*/\1/p') || return
  [[ -n $objects ]] || { echo "g++ check: no test objects found in $build" >&2; return 1; }
  # shellcheck disable=SC2086 # one target a word
  ninja -C "$build" -j "$jobs" $objects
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
  # The run's own home: the bus, the keyring daemon, the script tests and every
  # test program start with a HOME and XDG folders that hold nothing of the
  # machine's user, and nothing they write lands in the user's (each test
  # program then moves to folders of its own, tests/support/TestMain.cpp).
  local home
  home=$(mktemp -d "${TMPDIR:-/tmp}/tandro-test-home.XXXXXX")
  mkdir -p "$home/home/.config" "$home/home/.local/share" "$home/home/.local/state" "$home/home/.cache" \
    "$home/runtime"
  chmod 700 "$home/runtime"
  local rc=0
  HOME=$home/home XDG_CONFIG_HOME=$home/home/.config XDG_DATA_HOME=$home/home/.local/share \
    XDG_STATE_HOME=$home/home/.local/state XDG_CACHE_HOME=$home/home/.cache XDG_RUNTIME_DIR=$home/runtime \
    dbus-run-session -- bash -c '
    keyrings=$(mktemp -d)
    # The tests keep this private bus (tests/support/TestMain.cpp).
    export TANDRO_TEST_SESSION_BUS=$DBUS_SESSION_BUS_ADDRESS
    if command -v gnome-keyring-daemon >/dev/null; then
      printf "\n" | XDG_DATA_HOME="$keyrings" gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
    fi
    rc=0
    build=$0 jobs=$1
    shift
    ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 "$@" || rc=$?
    rm -rf "$keyrings"
    exit $rc
  ' "$build" "$jobs" "$@" || rc=$?
  rm -rf "$home"
  return $rc
}
