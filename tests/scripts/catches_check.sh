#!/usr/bin/env bash
# The failure-policy check passes on the tree and fails, naming the file and
# line, on a copy with a silent catch planted in each form; the forms that
# handle the failure pass.
source "$(dirname "$0")/plants.sh" "$1" check-catches src/base/Planted.cpp

fails $'void f() {\n  try { g(); } catch (const std::exception &) {\n  }\n}' \
  'src/base/Planted.cpp:2: catch (const std::exception &) neither rethrows'
fails $'int f() {\n  try { return g(); }\n  catch (...) { return 0; }\n}' \
  'src/base/Planted.cpp:3: catch (...) neither rethrows'
fails $'void f() {\n  try { g(); } catch (const Error &e) { h(); }\n}' 'src/base/Planted.cpp:2: catch (const Error &e)'
# A comment that is not the marker, and the marker inside a string, do not count.
fails $'void f() {\n  try { g(); } catch (...) { // the server is gone\n  }\n}' 'Planted.cpp:2'
fails $'void f() {\n  try { g(); } catch (...) { h("// Expected: x"); }\n}' 'Planted.cpp:2'

# Spellings of the generic types, and bodies that only look handled.
for caught in 'Error const &' '::tandro::Error &e' 'tandro::Error const &e' 'std::exception const&' \
    '::std::exception &' 'const Error&&'; do
  fails "void f() { try { g(); } catch ($caught) { h(); } }" "catch ($caught)"
done
# A standard error of any type names no error of ours.
for caught in 'const std::runtime_error &' 'std::logic_error const &e' 'const std::filesystem::filesystem_error &'; do
  fails "void f() { try { g(); } catch ($caught) {} }" "catch ($caught)"
done
# What is commented out or cast away handles nothing.
for body in 'login();' 'dialog();' 'reportProgress(100);' 'catalogue();' 'failed = true;' \
    '// logLine(a, b, errorMessage(e));' '/* throw; */' '(void)e.what();' 'static_cast<void>(errorMessage(e));'; do
  fails "void f() { try { g(); } catch (...) { $body } }" 'Planted.cpp:1'
done
# Other source suffixes and the stand-in are read too.
for planted in src/base/Planted.hpp src/base/Planted.inl standin/Planted.cpp; do
  rm -f "$file"
  mkdir -p "$(dirname "$copy/$planted")"
  printf 'void f() { try { g(); } catch (...) { } }\n' >"$copy/$planted"
  out=$(check "$copy" 2>&1) && { echo "passed with a silent catch in $planted"; exit 1; }
  grep -qF "$planted:1" <<<"$out" || { echo "expected $planted:1"; echo "$out"; exit 1; }
  rm -f "$copy/$planted"
done

passes $'void f() {\n  try { g(); } catch (const GitError &) { h(); }\n}'
passes $'void f() {\n  try { g(); } catch (const std::runtime_error &e) { logLine(a, b, e.what()); }\n}'
passes $'bool f() {\n  try { g(); } catch (const APIError &e) { return e.kind() == 1; } catch (...) { return false; }\n}'
passes $'void f() {\n  try { g(); } catch (...) { throw; }\n}'
passes $'void f() {\n  try { g(); } catch (const std::exception &e) { logLine(a, b, errorMessage(e)); }\n}'
passes $'void f() {\n  try { g(); } catch (const std::exception &e) { setError(e.message()); }\n}'
passes $'void f() {\n  try { g(); } catch (...) { failure = std::current_exception(); }\n}'
passes $'void f() {\n  try { g(); } catch (...) { mentionLogLine(errorText); }\n}'
passes $'void f() {\n  try { g(); } catch (...) { qCWarning(cat) << "x"; }\n}'
passes $'void f() {\n  try { g(); } catch (Error const &) { reportSaveFailure(); }\n}'
passes $'void f() {\n  try { g(); } catch (...) {\n    // Expected: nothing was written.\n  }\n}'

# Given a folder that holds no source tree, it says so and fails.
if out=$(check "$copy/nowhere" 2>&1); then
  echo "passed on a folder that does not exist"; exit 1
fi
grep -qF 'holds no src/ folder' <<<"$out" || { echo "$out"; exit 1; }
echo "catches check: ok"
