#!/usr/bin/env bash
# Builds moc's output and the object that compiles it in two copies of the
# tree at three build-folder depths, taking turns between the copies, deeper
# after shallower and shallower after deeper (the last build finds the
# compiler cache's entries of the first, made at the same place in the other
# copy), as the static program's build configures
# them: whatever one build leaves behind (in the user's folders, a compiler
# cache), the next compiles, and every header moc's output names is the one
# of its own copy. A copy made without git works too (a source export).
set -euo pipefail
root=$1
source "$(dirname "$0")/source_files.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/tandro-depths.XXXXXX")
trap 'rm -rf "$work"' EXIT

for copy in one two; do
  mkdir -p "$work/$copy"
  tandro_source_files "$root" | (cd "$root" && tar --null -T - -cf -) | tar -xf - -C "$work/$copy"
done

object=src/base/CMakeFiles/tandro_base.dir/tandro_base_autogen/mocs_compilation.cpp.o
export CCACHE_BASEDIR CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
for step in "one build" "two build/x" "one build/x/y" "two build"; do
  read -r copy depth <<<"$step"
  tree=$work/$copy
  build=$tree/$depth
  CCACHE_BASEDIR=$tree
  cmake -S "$tree" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_AUTOGEN_PARALLEL=2 -DTANDRO_WERROR=ON -DTANDRO_BUILD_TESTS=OFF -DTANDRO_BUILD_BENCH=OFF >/dev/null
  if ! ninja -C "$build" "$object" >"$work/log" 2>&1; then
    cat "$work/log" >&2
    echo "the moc output of $copy at $depth did not compile" >&2
    exit 1
  fi
  # Each header moc's output includes is this copy's own.
  found=0
  while IFS= read -r -d '' generated; do
    folder=$(dirname "$generated")
    while IFS= read -r included; do
      [[ $included == /* ]] || included=$folder/$included
      if [[ ! -e $included || ! $(realpath "$included") == "$(realpath "$tree")"/src/* ]]; then
        echo "$generated (copy $copy at $depth) includes $included, not a header of its own copy" >&2
        exit 1
      fi
      found=$((found + 1))
    done < <(sed -n 's/^#include "\(.*\/src\/.*\.h\)"$/\1/p' "$generated")
  done < <(find "$build/src/base/tandro_base_autogen" -name 'moc_*.cpp' -print0)
  if ((found == 0)); then
    echo "no moc output naming a header was found for $copy at $depth" >&2
    exit 1
  fi
done
echo "build depths: ok"
