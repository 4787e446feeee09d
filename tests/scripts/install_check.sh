#!/usr/bin/env bash
# `cmake --install` lays the program out under a prefix of its own, and the
# installed program starts from there: first frame, session check, quit.
#
#   install_check.sh <build folder>
set -euo pipefail
build=$1
prefix=$(mktemp -d "${TANDRO_TEST_ROOT:-${TMPDIR:-/tmp}}/install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

for file in bin/tandro bin/tandro-standin-backend \
  lib/tandro/libtandro_keychain_backend.so lib/tandro/libtandro_media_backend.so lib/tandro/libtandro_portal_backend.so \
  share/applications/app.tandro.Tandro.desktop share/icons/hicolor/scalable/apps/app.tandro.Tandro.svg; do
  [[ -f $prefix/$file ]] || { echo "not installed: $file"; exit 1; }
done
[[ -x $prefix/bin/tandro ]] || { echo "bin/tandro is not executable"; exit 1; }
# Nothing of the build folder is named where the program looks for libraries.
if readelf -d "$prefix/bin/tandro" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
  echo "the installed program still looks into the build folder:"
  readelf -d "$prefix/bin/tandro" | grep -E 'R(UN)?PATH'
  exit 1
fi
grep -qx 'Icon=app.tandro.Tandro' "$prefix/share/applications/app.tandro.Tandro.desktop"

TANDRO_TEST_PROGRAM=$prefix/bin/tandro "$build/tests/app/test_app" program_start \
  theApplicationStartsInTheFirstFrameAndQuitsOnASignal
echo "install check: ok"
