#!/usr/bin/env bash
# scripts/mutate on a plant of its own: a limit its test holds at the edge
# (the mutant that moves it is caught) and one it does not (that mutant
# survives); the source is whole again after the pass, after a pass ended by
# SIGTERM, and after one killed outright.
set -euo pipefail
root=$1
mutate() { "${TANDRO_PYTHON:-python3}" "$root/scripts/mutate" "$@"; }
work=$(mktemp -d "${TANDRO_TEST_ROOT:-${TMPDIR:-/tmp}}/mutate.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/plant" "$work/build"
cat >"$work/plant/Limit.cpp" <<'CPP'
// A cap its test holds at the edge, and a bound it does not.
int cap(int n)
{
    if (n > 40)
        return 40; // "n > 40" in a comment is never touched
    return n;
}

bool small(int n) { return n < 10; }

bool both(int a, int b)
{
    return a > 0
        && b > 0;
}
CPP
cat >"$work/main.cpp" <<'CPP'
int cap(int);
bool small(int);
int main() { return cap(39) == 39 && cap(40) == 40 && cap(41) == 40 && small(0) && !small(100) ? 0 : 1; }
CPP
cp "$work/plant/Limit.cpp" "$work/original.cpp"
compiler=${CXX:-g++}
build="$compiler -o {build}/t $work/plant/Limit.cpp $work/main.cpp"

out=$(mutate --max 100 --per-file 100 --build "$work/build" --build-cmd "$build" --test-cmd "{build}/t" "$work/plant")
expect() { grep -qF "$1" <<<"$out" || { echo "expected: $1"; echo "$out"; exit 1; }; }
expect "caught   plant/Limit.cpp:4 constant: 40 -> 41"
# Moving the cap's limit shows; the bound's does not, and "n >= 40" caps
# 40 at 40 as well: an equivalent mutant.
expect "survived plant/Limit.cpp:9 relational: < -> <="
expect "survived plant/Limit.cpp:4 relational: > -> >="
if grep -F "Limit.cpp:5" <<<"$out" | grep -qv "constant: 40"; then echo "a comment was mutated"; echo "$out"; exit 1; fi
grep -qE '^caught [0-9]+ of [0-9]+ \([0-9]+%\) \([0-9]+ survived, 0 did not build\)$' <<<"$out" || { echo "$out"; exit 1; }
cmp "$work/original.cpp" "$work/plant/Limit.cpp"

# Named lines give every mutant on them, sampled or not.
only=$(mutate --list --max 1 --only Limit.cpp:9 --only plant/Limit.cpp:4 "$work/plant")
[[ $only == "plant/Limit.cpp:4 relational: > -> >=
plant/Limit.cpp:4 constant: 40 -> 41
plant/Limit.cpp:4 constant: 40 -> 39
plant/Limit.cpp:9 relational: < -> <=
plant/Limit.cpp:9 constant: 10 -> 11
plant/Limit.cpp:9 constant: 10 -> 9" ]] || { echo "named lines:"; echo "$only"; exit 1; }
if mutate --list --only imit.cpp:4 "$work/plant" >/dev/null; then echo "a part of a name matched"; exit 1; fi

# The last operand of a condition goes, the statement's semicolon stays.
# (The list is read whole first: grep -q ends at its match, and the list
# still being written would then fail on the closed pipe.)
condition=$(mutate --list --only Limit.cpp:14 "$work/plant")
grep -qxF "plant/Limit.cpp:14 condition line: && b > 0 -> (removed)" <<<"$condition" ||
  { echo "no condition line"; echo "$condition"; exit 1; }

# A tree that fails its own tests is no baseline.
if mutate --build "$work/build" --build-cmd "$build" --test-cmd false "$work/plant" >/dev/null; then
  echo "passed on a tree whose tests fail"; exit 1
fi

# SIGTERM while a mutant's tests run: the file is put back.
cd "$work"
"${TANDRO_PYTHON:-python3}" "$root/scripts/mutate" --build "$work/build" --build-cmd "$build" \
  --test-cmd "bash -c 'cmp -s original.cpp plant/Limit.cpp || { touch started; sleep 60; }'" plant >/dev/null &
pid=$!
for _ in $(seq 300); do [[ -e started ]] && break; sleep 0.1; done
[[ -e started ]] || { echo "no mutant was tested"; exit 1; }
kill -TERM "$pid"
wait "$pid" || true
cmp original.cpp plant/Limit.cpp
[[ ! -e plant/Limit.cpp.mutate-orig ]]

# A run killed outright leaves the original beside the file; the next run puts it back.
cp plant/Limit.cpp plant/Limit.cpp.mutate-orig
sed -i 's/n > 40/n >= 40/' plant/Limit.cpp
listed=$(mutate --list plant)
grep -qF "put back" <<<"$listed" || { echo "the leftover was not put back"; echo "$listed"; exit 1; }
cmp original.cpp plant/Limit.cpp
[[ ! -e plant/Limit.cpp.mutate-orig ]]
echo "mutate: plants ok"
