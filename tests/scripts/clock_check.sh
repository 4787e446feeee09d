#!/usr/bin/env bash
# The time check passes on the tree and fails, naming the file and line, on a
# copy with a delay taken outside a Clock planted in each form; a call posted
# with no delay, a Clock's own sleep and the listed files pass.
source "$(dirname "$0")/plants.sh" "$1" check-clock src/base/Planted.cpp

fails $'void f() {\n  QTimer::singleShot(100, this, [this] { close(); });\n}' \
  'src/base/Planted.cpp:2: QTimer::singleShot(100, …) waits outside a Clock'
fails 'void f() { QTimer::singleShot(retryMs, this, &X::retry); }' 'QTimer::singleShot(retryMs, …)'
fails 'void f() { QTimer::singleShot(std::chrono::seconds(1), this, &X::retry); }' 'Planted.cpp:1'
fails $'X::X() : m_timer(new QTimer(this)) {\n  m_timer->setInterval(50);\n}' 'Planted.cpp:2: m_timer->setInterval(50)'
fails $'void f() {\n  auto *idle = new QTimer(socket);\n  idle->start(m_idleTimeoutMs);\n}' \
  'Planted.cpp:3: idle->start(m_idleTimeoutMs)'
fails $'void f() {\n  QTimer wake;\n  wake.start(5);\n}' 'Planted.cpp:3: wake.start(5)'
fails 'void f() { m_id = startTimer(250); }' 'startTimer(250)'
for sleep in 'std::this_thread::sleep_for(10ms);' 'std::this_thread::sleep_until(t);' 'QThread::msleep(5);' \
    'QThread::sleep(1);' '::usleep(100);' 'sleep(1);' '::nanosleep(&pause, nullptr);'; do
  fails "void f() { $sleep }" 'Planted.cpp:1'
done

# No delay: posted to the event loop; the timer started with the interval set to nothing.
passes $'void f() {\n  QTimer::singleShot(0, this, [this] { open(); });\n  QTimer t; t.start(0); t.start();\n}'
# A Clock's own waits, and words in comments and strings.
passes $'Task<> f() {\n  co_await m_clock.sleep(Duration(50), stop);\n  m_clock.callAfter(Duration(10), [] {});\n}'
passes $'void f() {\n  // QTimer::singleShot(100, this, g);\n  log("sleep(1)");\n}'
# A listed file takes real time on purpose.
mkdir -p "$copy/src/ui/common"
printf 'void f() { QTimer::singleShot(100, this, g); }\n' >"$copy/src/ui/common/Popover.cpp"
passes 'void f() {}'

# Given a folder that holds no source tree, it says so and fails.
if out=$(check "$copy/nowhere" 2>&1); then
  echo "passed on a folder that does not exist"; exit 1
fi
grep -qF 'holds no src/ folder' <<<"$out" || { echo "$out"; exit 1; }
echo "clock check: ok"
