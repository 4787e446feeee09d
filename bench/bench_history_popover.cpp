// Opening Chat History with 20,000 saved chats, and the history changing
// while it is open (an answer ended): the popover is made, shown and painted
// as the app does, and so is the update. Goals: open in under 200 ms, an
// update in under 16 ms (a frame), whatever the number of chats.
//
// BM_UpdatesWhileAnswering: the popover open at 50,000 chats with the
// keyboard on one of its rows while an answer arrives in another chat, each
// of the answer's saves listing that chat first again (the first save moves
// it up from further down, the later ones change its message count and
// time). Each update is given to the popover, the events it posts run and it
// is painted. Goal: `longest_stretch_ms`, the most processor time the main
// thread spent on one update, at most 100 ms; the baseline in the same run is
// the same with 500 chats, and `ratio` (50,000 over 500) about 1 says an
// update does not grow with the number of chats.
#include "BenchMain.h"
#include "MainThreadHeartbeat.h"

#include "model/ChatSession.h"
#include "ui/chat/ChatHistoryPopover.h"
#include "ui/common/LazyRowColumn.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPushButton>
#include <QUuid>

#include <algorithm>

using namespace tandro;

namespace {

QList<ChatSession> savedChats(int count)
{
    QList<ChatSession> chats;
    chats.reserve(count);
    for (int i = 0; i < count; ++i) {
        ChatSession s;
        s.id = QUuid::createUuid();
        s.title = QStringLiteral("Refactor the list view so rows load lazily, part %1").arg(i);
        s.lastMessageAt = QDateTime::currentDateTime().addSecs(-60 * i);
        chats.append(s);
    }
    return chats;
}

void BM_OpenHistory(benchmark::State &state)
{
    const QList<ChatSession> chats = savedChats(int(state.range(0)));
    std::vector<double> open;
    std::vector<double> update;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        ui::ChatHistoryPopover popover(chats, {});
        popover.show();
        QApplication::processEvents();
        popover.grab(); // painted
        open.push_back(double(timer.nsecsElapsed()) / 1e6);

        QList<ChatSession> changed = chats;
        changed.prepend(savedChats(1).first());
        timer.restart();
        popover.setChatHistory(changed);
        QApplication::processEvents();
        popover.grab();
        update.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    state.counters["open_ms"] = bench::median(open);
    state.counters["update_ms"] = bench::median(update);
}
BENCHMARK(BM_OpenHistory)->Arg(100)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(5);

constexpr int kSaves = 20;

struct Updates {
    double longestMs = 0;
    double medianMs = 0;
};

// The popover open over a window with `count` chats, the keyboard on its
// fourth row, and the saves of an answer in the eleventh chat.
Updates updatesWhileAnswering(int count, benchmark::State &state)
{
    QList<ChatSession> chats = savedChats(count);
    QWidget host;
    host.resize(400, 300);
    auto *opener = new QPushButton(QStringLiteral("Chat History"), &host);
    host.show();
    host.activateWindow();
    auto *popover = new ui::ChatHistoryPopover(chats, {}, &host);
    popover->popup(opener);
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
    popover->column()->focusRow(3);
    if (!QApplication::focusWidget() || QApplication::focusWidget() != popover->column()->builtRow(3))
        state.SkipWithError("the keyboard is not on the list");
    popover->grab();

    std::vector<double> times;
    int answering = 10;
    for (int save = 0; save < kSaves; ++save) {
        ChatSession current = chats.takeAt(answering);
        current.lastMessageAt = QDateTime::currentDateTime();
        current.messages.resize(current.messages.size() + 1);
        chats.prepend(current);
        answering = 0;
        const qint64 start = MainThreadHeartbeat::threadCpuNs();
        popover->setChatHistory(chats);
        QApplication::processEvents();
        popover->grab();
        times.push_back(double(MainThreadHeartbeat::threadCpuNs() - start) / 1e6);
    }
    if (popover->column()->focusedRow() != 4)
        state.SkipWithError("the keyboard left its chat");
    delete popover;
    QApplication::processEvents();
    return {*std::max_element(times.begin(), times.end()), bench::median(times)};
}

void BM_UpdatesWhileAnswering(benchmark::State &state)
{
    Updates full;
    Updates baseline;
    for (auto _ : state) {
        baseline = updatesWhileAnswering(500, state);
        full = updatesWhileAnswering(50000, state);
    }
    state.counters["longest_stretch_ms"] = full.longestMs;
    state.counters["median_update_ms"] = full.medianMs;
    state.counters["baseline_longest_stretch_ms"] = baseline.longestMs;
    state.counters["ratio"] = baseline.longestMs > 0 ? full.longestMs / baseline.longestMs : 0;
}
BENCHMARK(BM_UpdatesWhileAnswering)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

TANDRO_WIDGETS_BENCH_MAIN()
