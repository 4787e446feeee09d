#!/usr/bin/env bash
# The secrets sweep that closes scripts/test: it passes a folder of clean test
# output (harmless tokens included) and fails on each fake secret of
# tests/support/FakeSecrets.h planted in a store, a preferences file and a log,
# and in every encoded form it looks for, naming each of those files. The
# planted files live in a folder of their own, never under the folders the
# suite's sweep reads.
#
#   secrets_sweep_check.sh <repository root>
set -euo pipefail
export LC_ALL=C
root=$1
sweep=$root/scripts/secrets-sweep
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

read_secrets() { grep -o 'QStringLiteral("[^"]*")' "$1" | sed 's/QStringLiteral("\(.*\)")/\1/'; }
mapfile -t secrets < <(read_secrets "$root/tests/support/FakeSecrets.h")
((${#secrets[@]} >= 5)) || fail "the fake secrets were not read from FakeSecrets.h"

# Encoders written apart from the sweep's own: coreutils and iconv.
percent() { local s=$1 i; for ((i = 0; i < ${#s}; i++)); do printf "%%%$2" "'${s:i:1}"; done; }
json_escaped() { local s=$1 i; for ((i = 0; i < ${#s}; i++)); do printf '\\u%04x' "'${s:i:1}"; done; }

# Writes one file per form of $1 into folder $2 (a secret starting 0, 1 and 2
# bytes into a Base64 group, in both alphabets, and so on).
plant_forms() {
  local secret=$1 dir=$2 lead own
  mkdir -p "$dir"
  for lead in "" x xy; do
    printf '%s%s' "$lead" "$secret" | base64 -w0 >"$dir/base64-${#lead}"
    printf '%s%s' "$lead" "$secret" | base64 -w0 | tr '+/' '-_' | tr -d = >"$dir/base64url-${#lead}"
  done
  printf '{"to":"%s"}' "$(percent "$secret" 02X)" >"$dir/percent-upper"
  printf 'https://x.test/?k=%s' "$(percent "$secret" 02x)" >"$dir/percent-lower"
  printf '{"token":"%s"}' "$(json_escaped "$secret")" >"$dir/json-unicode"
  printf '{"token":"%s"}' "${secret//\//\\/}" >"$dir/json-slashes"
  printf 'k=%s\n' "$secret" | iconv -f UTF-8 -t UTF-16LE >"$dir/utf16le"
  printf 'k=%s\n' "$secret" | iconv -f UTF-8 -t UTF-16BE >"$dir/utf16be"
  # The secret's first 16 characters; a JWT's own part is its signature.
  own=$secret
  [[ $secret == *.*.* ]] && own=${secret##*.}
  printf 'key=%s…\n' "${own:0:16}" >"$dir/prefix"
}

# Each planted file must be named, and no clean one.
expect_named() {
  local dir=$1 report=$2 label=$3 file
  while IFS= read -r -d '' file; do
    grep -qF "$file" "$report" || fail "the sweep did not name ${file#"$work"/} for $label"
  done < <(find "$dir" -type f -print0)
  if grep -F "$work/clean" "$report" | grep -vF "$dir" >/dev/null; then
    fail "the sweep named a clean file for $label"
  fi
}

clean=$work/clean
mkdir -p "$clean/home/.config/TandroTests"
printf '[General]\nselectedModelId=gpt\n' >"$clean/home/.config/TandroTests/TandroTests.conf"
printf 'PASS   : TokenStoreTest::savesTokens()\nAuthorization: Bearer ***\n' >"$clean/LastTest.log"
# Harmless tokens: a JWT with the fake access token's header and claims, and
# that header encoded.
harmless="${secrets[1]%.*}.c2lnbmF0dXJlLW9mLWEtbm9ib2R5"
[[ $harmless == eyJ* ]] || fail "the fake access token is not the JWT-shaped one"
printf 'Bearer %s\n' "$harmless" >"$clean/harmless-jwt.log"
printf '%s' "$harmless" | base64 -w0 >"$clean/harmless-jwt.b64"
printf '%s' "$harmless" | iconv -f UTF-8 -t UTF-16LE >"$clean/harmless-jwt.utf16"
"$sweep" "$clean" 2>"$work/report" || { cat "$work/report" >&2; fail "the sweep failed on clean output"; }

for secret in "${secrets[@]}"; do
  [[ $secret == *TandroFakeSecret* ]] || fail "a fake secret does not hold the marker the sweep looks for"
  planted=$work/planted
  rm -rf "$planted"
  cp -r "$clean" "$planted"
  mkdir -p "$planted/home/.local/share/Tandro"
  # A store row (binary file), a preference, a log line, each in the clear.
  printf 'SQLite format 3\0\0\x01\x02%s\0\0' "$secret" >"$planted/home/.local/share/Tandro/Tandro.store"
  printf 'token=%s\n' "$secret" >"$planted/home/.config/TandroTests/token.conf"
  printf 'QDEBUG : sending with key %s\n' "$secret" >"$planted/sent.log"
  plant_forms "$secret" "$planted/forms"
  if "$sweep" "$planted" 2>"$work/report"; then
    fail "the sweep passed with a fake secret planted"
  fi
  for file in home/.local/share/Tandro/Tandro.store home/.config/TandroTests/token.conf sent.log; do
    grep -qF "$planted/$file" "$work/report" || fail "the sweep did not name $file"
  done
  expect_named "$planted/forms" "$work/report" "fake secret ${secret:0:3}…"
  for file in home/.config/TandroTests/TandroTests.conf LastTest.log harmless-jwt.log harmless-jwt.b64 harmless-jwt.utf16; do
    ! grep -qF "$planted/$file" "$work/report" || fail "the sweep named the clean file $file"
  done
done

# A list of fake secrets of another shape (TANDRO_FAKE_SECRETS): characters
# that Base64 turns into + and / (- and _ when URL-safe), a slash that JSON
# escapes, characters that must be percent-encoded.
other='inline const QString odd = QStringLiteral("~~~???/~~~?? TandroFakeSecret");'
printf '%s\n' "$other" >"$work/OtherSecrets.h"
odd=$(read_secrets "$work/OtherSecrets.h")
[[ $(printf '%s' "$odd" | base64 -w0) == *+*/* ]] || fail "the odd secret does not exercise both Base64 alphabets"
rm -rf "$work/odd" && plant_forms "$odd" "$work/odd"
if TANDRO_FAKE_SECRETS=$work/OtherSecrets.h "$sweep" "$work/odd" 2>"$work/report"; then
  fail "the sweep passed with an odd fake secret planted"
fi
expect_named "$work/odd" "$work/report" "the odd fake secret"

# A secret in a file's or a folder's name (a folder named after a key, a
# log named after a token), plain and percent-encoded.
named=$work/named
rm -rf "$named" && cp -r "$clean" "$named"
own=${secrets[0]}
mkdir -p "$named/keys/${own:0:20}"
: >"$named/log-$(percent "${own:0:20}" 02X).txt"
if "$sweep" "$named" 2>"$work/report"; then
  fail "the sweep passed with a fake secret in a name"
fi
grep -qF "the name $named/keys/${own:0:20}" "$work/report" || { cat "$work/report" >&2; fail "the sweep did not name the folder"; }
grep -qF "the name $named/log-" "$work/report" || { cat "$work/report" >&2; fail "the sweep did not name the file"; }

# A folder it cannot read is never reported as clean. Root reads everything,
# so the sweep then runs as another user in a user namespace of its own.
locked=$work/locked
rm -rf "$locked" && cp -r "$clean" "$locked"
mkdir -p "$locked/sealed" && printf 'nothing\n' >"$locked/sealed/log"
chmod 000 "$locked/sealed"
as_other=()
if (($(id -u) == 0)); then
  if unshare --user --map-user=1000 true 2>/dev/null; then
    as_other=(unshare --user --map-user=1000)
  else
    echo "secrets sweep check: no user namespace for the unreadable-folder case, skipped" >&2
    as_other=(skip)
  fi
fi
if [[ ${as_other[0]:-} != skip ]]; then
  if "${as_other[@]}" "$sweep" "$locked" 2>"$work/report"; then
    chmod 700 "$locked/sealed"
    fail "the sweep passed over a folder it could not read"
  fi
  grep -qF "could not be read" "$work/report" || { chmod 700 "$locked/sealed"; cat "$work/report" >&2; fail "no word of the unreadable folder"; }
fi
chmod 700 "$locked/sealed"

echo "secrets sweep check: ${#secrets[@]} fake secrets found in the clear and in every encoded form and in names, unreadable folders refused, clean output passed"
