#!/usr/bin/env bash
# The layering check passes on the tree and fails, naming the breach, on a copy
# with an include from above and on one with a dependency from above.
set -euo pipefail
root=$1
check=$root/scripts/check-layers
"$check" "$root"

copy=$(mktemp -d "${TANDRO_TEST_ROOT:-${TMPDIR:-/tmp}}/layers.XXXXXX")
trap 'rm -rf "$copy"' EXIT
cp -r "$root/src" "$copy/src"

echo '#include "chat/ChatViewModel.h"' >> "$copy/src/index/EmbeddingService.h"
if out=$("$check" "$copy" 2>&1); then
  echo "an include of the chat driver from the index passed"; exit 1
fi
grep -q 'src/index/EmbeddingService.h includes chat/ChatViewModel.h, outside index' <<<"$out" || { echo "$out"; exit 1; }
sed -i '$d' "$copy/src/index/EmbeddingService.h"
"$check" "$copy"

sed -i 's/tandro_add_module(model DEPS/tandro_add_module(model DEPS tandro_app/' "$copy/src/model/CMakeLists.txt"
if out=$("$check" "$copy" 2>&1); then
  echo "a dependency of model on app passed"; exit 1
fi
grep -q 'model depends on app, which sits above it' <<<"$out" || { echo "$out"; exit 1; }
echo "layers check: ok"
