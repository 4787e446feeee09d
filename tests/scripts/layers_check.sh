#!/usr/bin/env bash
# The layering check passes on the tree and fails, naming the breach, on a copy
# with each kind of breach planted: an include from above in every form it can
# take, in a module's sub-folder and in a test, and a dependency from above,
# declared or linked.
set -euo pipefail
root=$1
# Through the interpreter the build found (TANDRO_PYTHON): a version manager's
# shim first on PATH costs about a second of processor time a start.
check() { "${TANDRO_PYTHON:-python3}" "$root/scripts/check-layers" "$@"; }
check "$root"

copy=$(mktemp -d "${TANDRO_TEST_ROOT:-${TMPDIR:-/tmp}}/layers.XXXXXX")
trap 'rm -rf "$copy"' EXIT
cp -r "$root/src" "$copy/src"
mkdir -p "$copy/tests"
cp -r "$root/tests/CMakeLists.txt" "$root/tests/base" "$root/tests/support" "$copy/tests/"
# The fake secrets stay out of the copy: a run cut short leaves it behind for
# the secrets sweep to find.
rm -f "$copy/tests/support/FakeSecrets.h"

# plants FILE LINE EXPECTED: the check fails on the copy with LINE appended to
# FILE, naming EXPECTED; and passes again once the line is gone.
plants() {
  local file=$copy/$1 line=$2 expected=$3 out
  mkdir -p "$(dirname "$file")"
  [[ -f $file ]] || : >"$file"
  cp "$file" "$file.orig"
  printf '%s\n' "$line" >>"$file"
  if out=$(check "$copy" 2>&1); then
    echo "passed with '$line' in $1"; exit 1
  fi
  grep -qF "$expected" <<<"$out" || { echo "for '$line' in $1 expected: $expected"; echo "$out"; exit 1; }
  mv "$file.orig" "$file"
  [[ -s $file ]] || rm "$file"
  check "$copy" >/dev/null
}

breach='src/index/EmbeddingService.h includes'
plants src/index/EmbeddingService.h '#include "chat/ChatViewModel.h"' "$breach chat/ChatViewModel.h, outside index"
plants src/index/EmbeddingService.h '#include "../chat/ChatViewModel.h"' "$breach ../chat/ChatViewModel.h, outside index"
plants src/index/EmbeddingService.h '#include <chat/ChatViewModel.h>' "$breach chat/ChatViewModel.h, outside index"
plants src/index/EmbeddingService.h '#  include "chat/ChatViewModel.h"' "$breach chat/ChatViewModel.h, outside index"
plants src/index/EmbeddingService.h '  #include "chat/ChatViewModel.h"' "$breach chat/ChatViewModel.h, outside index"
plants src/index/more/Extra.h '#include "chat/ChatViewModel.h"' \
  'src/index/more/Extra.h includes chat/ChatViewModel.h, outside index'
plants tests/base/tst_planted.cpp '#include "chat/ChatViewModel.h"' \
  'tests/base/tst_planted.cpp includes chat/ChatViewModel.h, outside tests/base'
plants src/model/CMakeLists.txt 'target_link_libraries(tandro_model PRIVATE tandro_app)' \
  'model depends on app, which sits above it'

# Qt libraries linked below where the map lets them in; the Gui platform
# layers and a loadable module's own links pass.
plants src/model/CMakeLists.txt 'target_link_libraries(tandro_model PRIVATE Qt6::Widgets)' \
  'model links Qt6::Widgets: Qt Widgets starts at ui/common'
plants src/ui/models/CMakeLists.txt 'target_link_libraries(tandro_ui_models PUBLIC Qt6::Gui)' \
  'ui/models links Qt6::Gui: Qt Gui starts at ui/common'
plants src/platform/desktop/CMakeLists.txt 'target_link_libraries(tandro_platform_desktop PRIVATE Qt6::Widgets)' \
  'platform/desktop links Qt6::Widgets'
plants src/access/CMakeLists.txt 'target_link_libraries(tandro_access PRIVATE Qt6::DBus)' \
  'access links Qt6::DBus, which only a loadable module links'
plants src/platform/keychain/CMakeLists.txt 'target_link_libraries(tandro_platform_keychain PRIVATE Qt6Keychain::Qt6Keychain)' \
  'platform/keychain links Qt6Keychain::Qt6Keychain, which only a loadable module links'
for allowed in 'src/platform/input/CMakeLists.txt|target_link_libraries(tandro_platform_input PRIVATE Qt6::Gui)' \
    'src/ui/xcode/CMakeLists.txt|target_link_libraries(tandro_ui_xcode PRIVATE Qt6::Svg)' \
    'src/platform/media/CMakeLists.txt|target_link_libraries(tandro_media_backend PRIVATE Qt6::Multimedia)'; do
  printf '%s\n' "${allowed#*|}" >>"$copy/${allowed%%|*}"
  check "$copy" >/dev/null || { echo "failed with '${allowed#*|}'"; check "$copy"; exit 1; }
done

# Given a folder that holds no source tree, it says so and fails.
if out=$(check "$copy/nowhere" 2>&1); then
  echo "passed on a folder that does not exist"; exit 1
fi
grep -qF 'holds no src/CMakeLists.txt' <<<"$out" || { echo "$out"; exit 1; }

sed -i 's/tandro_add_module(model DEPS/tandro_add_module(model DEPS tandro_app/' "$copy/src/model/CMakeLists.txt"
if out=$(check "$copy" 2>&1); then
  echo "a dependency of model on app passed"; exit 1
fi
grep -q 'model depends on app, which sits above it' <<<"$out" || { echo "$out"; exit 1; }
echo "layers check: ok"
