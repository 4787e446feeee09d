# Shared by the plant tests of the source checks; sourced, not run:
#   source plants.sh ROOT CHECK PLANTED
# runs scripts/CHECK on the tree ROOT (it must pass), then gives a copy of a
# source tree holding one file, PLANTED (a path inside the copy), and:
#   fails BODY EXPECTED   the check fails on the file holding BODY, naming EXPECTED
#   passes BODY           the check passes on the file holding BODY
set -euo pipefail
root=$1
planted_script=$2
# Through the interpreter the build found (TANDRO_PYTHON): a version manager's
# shim first on PATH costs about a second of processor time a start.
check() { "${TANDRO_PYTHON:-python3}" "$root/scripts/$planted_script" "$@"; }
check "$root"

copy=$(mktemp -d "${TANDRO_TEST_ROOT:-${TMPDIR:-/tmp}}/${planted_script#check-}.XXXXXX")
trap 'rm -rf "$copy"' EXIT
file=$copy/$3
mkdir -p "$(dirname "$file")"

fails() {
  printf '%s\n' "$1" >"$file"
  local out
  if out=$(check "$copy" 2>&1); then
    echo "passed with: $1"; exit 1
  fi
  grep -qF "$2" <<<"$out" || { echo "for: $1 expected: $2"; echo "$out"; exit 1; }
}

passes() {
  printf '%s\n' "$1" >"$file"
  check "$copy" >/dev/null || { echo "failed with: $1"; check "$copy"; exit 1; }
}
