#!/usr/bin/env bash
# The secrets sweep that closes scripts/test: it passes a folder of clean test
# output and fails on each fake secret of tests/support/FakeSecrets.h planted
# in a store, a preferences file and a log, naming each of those files.
#
#   secrets_sweep_check.sh <repository root>
set -euo pipefail
root=$1
sweep=$root/scripts/secrets-sweep
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

mapfile -t secrets < <(grep -o 'QStringLiteral("[^"]*")' "$root/tests/support/FakeSecrets.h" | sed 's/QStringLiteral("\(.*\)")/\1/')
((${#secrets[@]} >= 5)) || fail "the fake secrets were not read from FakeSecrets.h"

clean=$work/clean
mkdir -p "$clean/home/.config/TandroTests"
printf '[General]\nselectedModelId=gpt\n' >"$clean/home/.config/TandroTests/TandroTests.conf"
printf 'PASS   : TokenStoreTest::savesTokens()\nAuthorization: Bearer ***\n' >"$clean/LastTest.log"
"$sweep" "$clean" || fail "the sweep failed on clean output"

for secret in "${secrets[@]}"; do
  [[ $secret == *TandroFakeSecret* ]] || fail "fake secret '$secret' does not hold the marker the sweep looks for"
  planted=$work/planted
  rm -rf "$planted"
  cp -r "$clean" "$planted"
  mkdir -p "$planted/home/.local/share/Tandro"
  # A store row (binary file), a preference, a log line.
  printf 'SQLite format 3\0\0\x01\x02%s\0\0' "$secret" >"$planted/home/.local/share/Tandro/Tandro.store"
  printf 'token=%s\n' "$secret" >>"$planted/home/.config/TandroTests/TandroTests.conf"
  printf 'QDEBUG : sending with key %s\n' "$secret" >>"$planted/LastTest.log"
  if "$sweep" "$planted" 2>"$work/report"; then
    fail "the sweep passed with '$secret' planted"
  fi
  for file in home/.local/share/Tandro/Tandro.store home/.config/TandroTests/TandroTests.conf LastTest.log; do
    grep -qF "$planted/$file" "$work/report" || fail "the sweep did not name $file for '$secret'"
  done
done
echo "secrets sweep check: ${#secrets[@]} fake secrets found in every planted file, clean output passed"
