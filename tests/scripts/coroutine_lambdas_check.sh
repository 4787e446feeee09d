#!/usr/bin/env bash
# The coroutine-lambda check passes on the tree and fails, naming the file and
# line, on a copy with a capturing coroutine lambda planted in each form; the
# forms that capture nothing, or are no coroutine, pass.
set -euo pipefail
root=$1
# Through the interpreter the build found (TANDRO_PYTHON): a version manager's
# shim first on PATH costs about a second of processor time a start.
check() { "${TANDRO_PYTHON:-python3}" "$root/scripts/check-coroutine-lambdas" "$@"; }
check "$root"

copy=$(mktemp -d "${TANDRO_TEST_ROOT:-${TMPDIR:-/tmp}}/coroutine-lambdas.XXXXXX")
trap 'rm -rf "$copy"' EXIT
file=$copy/src/base/Planted.cpp

# fails BODY EXPECTED [FILE]: the check fails on FILE holding BODY, naming EXPECTED.
fails() {
  local target=${3:-$file} out
  rm -rf "$copy/src" "$copy/standin" "$copy/tests" "$copy/bench"
  mkdir -p "$(dirname "$target")" "$copy/src"
  printf '%s\n' "$1" >"$target"
  if out=$(check "$copy" 2>&1); then
    echo "passed with: $1"; exit 1
  fi
  grep -qF "$2" <<<"$out" || { echo "for: $1 expected: $2"; echo "$out"; exit 1; }
}

# passes BODY: the check passes on a file holding BODY.
passes() {
  rm -rf "$copy/src"
  mkdir -p "$(dirname "$file")"
  printf '%s\n' "$1" >"$file"
  check "$copy" >/dev/null || { echo "failed with: $1"; check "$copy"; exit 1; }
}

fails $'void f(Vm *vm) {\n  a.run = [vm]() -> QCoro::Task<void> { co_await vm->load(); };\n}' \
  'src/base/Planted.cpp:2: the coroutine lambda captures [vm]'
fails $'void f() {\n  int n = 0;\n  a.run = [&n](int x) mutable -> Task<int> {\n    co_return n + x;\n  };\n}' 'Planted.cpp:3: the coroutine lambda captures [&n]'
fails $'void f() { a.run = [this] { co_yield 1; }; }' 'captures [this]'
fails $'void f() { a.run = [=]() noexcept -> Task<> { co_return; }; }' 'captures [=]'
# A capturing coroutine inside a plain lambda, and one in every folder read.
fails $'void f() { a.run = [] { b.run = [&x]() -> Task<> { co_return; }; }; }' 'captures [&x]'
fails 'void f() { a.run = [v]() -> Task<> { co_return; }; }' 'standin/Planted.cpp:1' "$copy/standin/Planted.cpp"
fails 'void f() { a.run = [v]() -> Task<> { co_return; }; }' 'tests/x/tst_x.cpp:1' "$copy/tests/x/tst_x.cpp"
fails 'void f() { a.run = [v]() -> Task<> { co_return; }; }' 'src/base/Planted.hpp:1' "$copy/src/base/Planted.hpp"
# Template parameters, attributes, noexcept(expr) and a requires clause
# between the captures and the body.
fails 'void f() { a.run = [v]<typename T>(T t) -> Task<> { co_await g(t); }; }' 'captures [v]'
fails 'void f() { a.run = [v] [[nodiscard]] () -> Task<> { co_return; }; }' 'captures [v]'
fails 'void f() { a.run = [v]() [[nodiscard]] mutable -> Task<> { co_return; }; }' 'captures [v]'
fails 'void f() { a.run = [&v](int x) noexcept(noexcept(g(x))) -> Task<> { co_await g(x); }; }' 'captures [&v]'
fails 'void f() { a.run = [v]<class T> requires std::integral<T> (T t) -> Task<> { co_return; }; }' 'captures [v]'
# A lambda or a braced temporary built inside a co_await expression.
fails $'Task<> f() {\n  auto x = co_await inBackground([](int n) { return n; }, 1);\n}' \
  'Planted.cpp:2: a lambda built inside a co_await expression'
fails $'Task<> f() {\n  co_await run([]<typename T>(T t) { return t; });\n}' 'Planted.cpp:2: a lambda built inside'
fails $'Task<> f() {\n  co_await g(Options{1, 2});\n}' 'Planted.cpp:2: a braced temporary built inside a co_await expression'
fails $'Task<> f() {\n  co_await session.send(request, {}, 10);\n}' 'Planted.cpp:2: a braced temporary built inside'
fails $'Task<> f() {\n  co_return co_await Awaiter{state.get()};\n}' 'Planted.cpp:2: a braced temporary built inside'
# co_await as an operand of the conditional operator, either side.
fails $'Task<> f(bool b) {\n  auto x = b ? co_await g() : Files{};\n}' 'Planted.cpp:2: co_await inside a conditional expression'
fails $'Task<> f(bool b) {\n  auto x = b ? Files{} : co_await g();\n}' 'Planted.cpp:2: co_await inside a conditional expression'

passes $'void f() {\n  a.run = []() -> QCoro::Task<void> { co_await load(); };\n}'
passes $'void f(Vm *vm) {\n  a.run = [vm]() { return load(vm); };\n}'
# A plain lambda that holds a captureless coroutine lambda, and a subscript.
passes $'void f(Vm *vm) {\n  a.run = [vm]() { return [](Vm *v) -> Task<> { co_await v->load(); }(vm); };\n}'
passes $'Task<> f(int *a, int i) {\n  if (a[i]) { co_return; }\n}'
# co_await in a string or a comment is no coroutine.
passes $'void f(int n) { a.run = [n]() { log("co_await"); /* co_return */ }; }'
# A label or a case before co_await, and a conditional beside one.
passes $'Task<> f(int n) {\n  switch (n) { case 1: co_await g(); }\n  auto y = n ? 1 : 2; co_await g();\n}'
passes $'Task<> f() {\n  log("a ? b : co_await"); co_await g();\n}'
# Named first, then awaited; braces after the awaited expression ends.
passes $'Task<> f() {\n  const auto work = [](int n) { return n; };\n  co_await inBackground(work, 1);\n}'
passes $'Task<> f() {\n  if (co_await g()) { h(); }\n  for (auto x : co_await list()) { h(x); }\n  Files y{co_await g()};\n}'
passes $'Task<> f() {\n  co_await g(); /* co_await h({}) */ log("co_await x{}");\n}'
passes $'void f() {\n  [[maybe_unused]] int a = b[c];\n}'

# Given a folder that holds no source tree, it says so and fails.
if out=$(check "$copy/nowhere" 2>&1); then
  echo "passed on a folder that does not exist"; exit 1
fi
grep -qF 'holds no src/ folder' <<<"$out" || { echo "$out"; exit 1; }
echo "coroutine lambdas check: ok"
