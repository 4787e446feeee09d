// Opening Chat History with 20,000 saved chats, and the history changing
// while it is open (an answer ended): the popover is made, shown and painted
// as the app does, and so is the update. Goals: open in under 200 ms, an
// update in under 16 ms (a frame), whatever the number of chats.
#include "BenchMain.h"

#include "model/ChatSession.h"
#include "ui/chat/ChatHistoryPopover.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QUuid>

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

} // namespace

TANDRO_WIDGETS_BENCH_MAIN()
