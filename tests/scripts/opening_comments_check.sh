#!/usr/bin/env bash
# The opening-line check passes on the tree and fails, naming the file, on a
# copy with a source planted under each folder and suffix it reads whose first
# line is not a comment on what it holds (none, an empty one, a word or three,
# a block comment, one below the first line); a line of four words and more
# passes, and so does a file it does not read. In a clone, a new file counts
# and one git ignores does not.
set -euo pipefail
root=$1
check() { bash "$root/scripts/check-opening-comments" "$@"; }
check "$root"

copy=$(mktemp -d "${TANDRO_TEST_ROOT:-${TMPDIR:-/tmp}}/opening-comments.XXXXXX")
trap 'rm -rf "$copy"' EXIT
mkdir -p "$copy/src"

# fails PATH BODY: the check fails on the copy with PATH holding BODY, naming PATH.
fails() {
  mkdir -p "$(dirname "$copy/$1")"
  printf '%s' "$2" >"$copy/$1"
  local out
  if out=$(check "$copy" 2>&1); then
    echo "passed with $1 opening: $2"; exit 1
  fi
  grep -qF "opens without a line on what it holds: $1 " <<<"$out" || { echo "expected $1 named"; echo "$out"; exit 1; }
  rm "$copy/$1"
}
# passes PATH BODY: the check passes on the copy with PATH holding BODY.
passes() {
  mkdir -p "$(dirname "$copy/$1")"
  printf '%s' "$2" >"$copy/$1"
  check "$copy" || { echo "failed with $1 opening: $2"; exit 1; }
  rm "$copy/$1"
}

good=$'// The chat\'s prompt area: the text field, mentions and the send button.\n#pragma once\n'
for planted in src/base/Planted.cpp src/base/Planted.h tests/base/Planted.hpp bench/Planted.cc \
    standin/Planted.cpp fuzz/Planted.cpp tests/support/deep/Planted.h; do
  fails "$planted" $'#pragma once\n'
  passes "$planted" "$good"
done

while IFS='|' read -r opening; do
  fails src/base/Planted.cpp "$opening"
done <<'CASES'

//
// 
//    
// Helpers.
// Three words here.
//No space after the slashes, though it says enough.
/// A documentation comment is not the file's opening line.
/* A block comment says what the file holds, in the wrong form. */
#include <QString>
CASES
fails src/base/Planted.cpp ''
fails src/base/Planted.cpp $'#pragma once\n// The chat\'s prompt area, one line too late.\n'

passes src/base/Planted.cpp $'// Reads server-sent event streams.\n'
passes src/base/Planted.cpp $'// The chat\'s prompt area: the text field and the send button.\r\n#pragma once\r\n'
passes src/base/Planted.cpp $'//  Two spaces before the words still say enough.\n'
for other in src/base/planted.py src/base/notes.md src/base/CMakeLists.txt docs/Planted.cpp build/src/Planted.cpp; do
  passes "$other" $'#pragma once\n'
done

# In a clone: a new file git has not been told of is read; an ignored one is not.
git -C "$copy" init -q
printf '/tests/peers/node_modules/\n' >"$copy/.gitignore"
passes tests/peers/node_modules/addon/binding.cc $'#include <node.h>\n'
fails tests/base/New.cpp $'#include <QTest>\n'

# Given a folder that holds no source tree, it says so and fails.
for nowhere in "$copy/nowhere" "$copy/src/base"; do
  if out=$(check "$nowhere" 2>&1); then
    echo "passed on $nowhere, which holds no source tree"; exit 1
  fi
  grep -qF 'check-opening-comments:' <<<"$out" || { echo "$out"; exit 1; }
done
echo "opening comments check: ok"
