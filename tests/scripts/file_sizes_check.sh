#!/usr/bin/env bash
# The file-size check passes on the tree and fails, naming the file, on a copy
# with a 701-line file planted under each suffix it reads; a 700-line file and
# a file it does not read pass.
set -euo pipefail
root=$1
check() { bash "$root/scripts/check-file-sizes" "$@"; }
check "$root"

copy=$(mktemp -d "${TANDRO_TEST_ROOT:-${TMPDIR:-/tmp}}/file-sizes.XXXXXX")
trap 'rm -rf "$copy"' EXIT
mkdir -p "$copy/src/base" "$copy/scripts"

for planted in src/base/Big.cpp src/base/Big.h src/base/Big.hpp src/base/Big.hh src/base/Big.cc \
    src/base/Big.cxx src/base/Big.inl src/base/Big.ipp src/base/Big.mm src/base/big.py scripts/big.sh \
    scripts/check-big src/base/CMakeLists.txt; do
  seq 701 >"$copy/$planted"
  if out=$(check "$copy" 2>&1); then
    echo "passed with 701 lines in $planted"; exit 1
  fi
  grep -qF "over 700 lines: ./$planted (701)" <<<"$out" || grep -qF "over 700 lines: $planted (701)" <<<"$out" ||
    { echo "expected $planted named"; echo "$out"; exit 1; }
  seq 700 >"$copy/$planted"
  check "$copy" || { echo "failed with 700 lines in $planted"; exit 1; }
  rm "$copy/$planted"
done
seq 701 >"$copy/src/base/notes.txt"
check "$copy" || { echo "failed on a file it does not read"; exit 1; }

# Given a folder that holds no source tree, it says so and fails.
if out=$(check "$copy/nowhere" 2>&1); then
  echo "passed on a folder that does not exist"; exit 1
fi
grep -qF 'check-file-sizes:' <<<"$out" || { echo "$out"; exit 1; }
echo "file sizes check: ok"
