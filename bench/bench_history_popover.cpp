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
//
// BM_SignInHistoryLoad: 200,000 saved chats of two messages each in the store
// file, listed as after sign-in: the chat's sessions load the history from
// the real store with the popover open over it, and one chat is then opened.
// Goals: `longest_stall_ms` (the main thread's longest gap while the list
// loads) at most 100 ms, and `KB_per_chat` (the resident set the listed
// history added, per chat) bounded, well under the chat's stored size;
// `first_slice_ms` is when the newest chats show, `load_s` when all do,
// `open_chat_ms` how long opening one takes.
#include "BenchMain.h"
#include "MainThreadHeartbeat.h"
#include "StoredChats.h"

#include "chat/ChatSessions.h"
#include "model/ChatSession.h"
#include "store/ChatEntities.h"
#include "store/SwiftDataContainer.h"
#include "ui/chat/ChatHistoryPopover.h"
#include "ui/common/LazyRowColumn.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <unistd.h>

using namespace tandro;

namespace {

QList<ChatSummary> savedChats(int count)
{
    QList<ChatSummary> chats;
    chats.reserve(count);
    for (int i = 0; i < count; ++i) {
        ChatSummary s;
        s.id = QUuid::createUuid();
        s.title = QStringLiteral("Refactor the list view so rows load lazily, part %1").arg(i);
        s.lastMessageAt = QDateTime::currentDateTime().addSecs(-60 * i);
        chats.append(s);
    }
    return chats;
}

void BM_OpenHistory(benchmark::State &state)
{
    const QList<ChatSummary> chats = savedChats(int(state.range(0)));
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

        QList<ChatSummary> changed = chats;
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
    QList<ChatSummary> chats = savedChats(count);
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
        ChatSummary current = chats.takeAt(answering);
        current.lastMessageAt = QDateTime::currentDateTime();
        ++current.messageCount;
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

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// The models are not asked for here.
class NoModels final : public ChatRepository {
public:
    QCoro::Task<QList<AIService>> fetchAvailableModels() override { co_return QList<AIService>{}; }
    QCoro::Task<void> saveChatSession(ChatSession) override { co_return; }
    QCoro::Task<QList<ChatSession>> getChatHistory() override { co_return QList<ChatSession>{}; }
};

// `count` chats of a question and an answer each, a minute apart, written
// into the store in one save as the app stores them.
void writeChats(ModelContext &context, int count)
{
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-60LL * count);
    for (int i = 0; i < count; ++i) {
        ChatEntity chat;
        chat.id = QUuid::createUuid();
        chat.title = QStringLiteral("Refactor the list view so rows load lazily, part %1").arg(i);
        chat.lastMessageAt = start.addSecs(60LL * i);
        chat.createdAt = chat.lastMessageAt.addSecs(-20);
        chat.userId = QStringLiteral("user-1");
        context.insert(chat);
        ChatMessage question{QUuid::createUuid(), {MessageContent::text(QStringLiteral(
                                 "Why does the list view stutter when it shows a thousand rows of pictures?"))},
                             true, chat.createdAt, std::nullopt, std::nullopt};
        ChatMessage answer{QUuid::createUuid(), {MessageContent::text(QStringLiteral(
                               "Each row decodes its picture on the main thread. Load them in the background and "
                               "keep a small cache of decoded images; the rows then only draw what is ready.\n\n"
                               "```swift\nlet image = await loader.image(for: url)\n```"))},
                           false, chat.lastMessageAt, std::nullopt, std::nullopt};
        context.insert(MessageEntity::make(question, chat.id));
        context.insert(MessageEntity::make(answer, chat.id));
    }
    context.save();
}

void BM_SignInHistoryLoad(benchmark::State &state)
{
    const int count = int(state.range(0));
    QTemporaryDir dir;
    auto opened = SwiftDataContainer::open(dir.filePath(QStringLiteral("Tandro")));
    if (!opened.container) {
        state.SkipWithError(qPrintable(opened.fatalMessage));
        return;
    }
    ModelContext &context = opened.container->mainContext();
    writeChats(context, count);
    context.foldLog(ModelContext::LogFold::truncate);
    const double storedBytes = double(QFile(opened.container->container().filePath()).size());

    double stall = 0, busy = 0, firstSlice = 0, load = 0, open = 0, perChat = 0;
    for (auto _ : state) {
        auto repository = std::make_shared<bench::StoredChats>(context, std::make_shared<NoModels>());
        ChatServices services;
        services.chatRepository = repository;
        QWidget host;
        host.resize(400, 300);
        auto *opener = new QPushButton(QStringLiteral("Chat History"), &host);
        host.show();
        QApplication::processEvents();
        releaseFreedMemory();
        const qint64 before = residentBytes();
        {
            ChatSessions sessions(services, [] { return ChatSession{}; });
            auto *popover = new ui::ChatHistoryPopover({}, {}, &host);
            // Bound as the app binds it (ChatHistoryPopover::presentChatHistory).
            popover->followHistory([&sessions]() -> const QList<ChatSummary> & { return sessions.history(); });
            QObject::connect(&sessions, &ChatSessions::historyChanged, popover, &ui::ChatHistoryPopover::historyChanged);
            popover->popup(opener);
            QApplication::processEvents();

            QElapsedTimer timer;
            QObject::connect(&sessions, &ChatSessions::historyChanged, popover, [&] {
                if (firstSlice == 0)
                    firstSlice = double(timer.nsecsElapsed()) / 1e6;
            });
            firstSlice = 0;
            MainThreadHeartbeat heartbeat;
            heartbeat.start();
            timer.start();
            QCoro::waitFor(sessions.loadHistory());
            load = double(timer.nsecsElapsed()) / 1e9;
            popover->grab();
            heartbeat.stop();
            stall = heartbeat.figures().longestStallMs;
            busy = heartbeat.figures().longestBusyMs;
            if (sessions.history().size() != count || popover->column()->count() != count)
                state.SkipWithError("the history is not whole");
            releaseFreedMemory();
            perChat = double(residentBytes() - before) / 1024.0 / count;

            timer.restart();
            const std::optional<ChatSession> chat = QCoro::waitFor(sessions.openStored(sessions.history().at(count / 2).id));
            open = double(timer.nsecsElapsed()) / 1e6;
            if (!chat || chat->messages.size() != 2)
                state.SkipWithError("the chat did not open whole");
            delete popover;
        }
        QApplication::processEvents();
    }
    state.counters["longest_stall_ms"] = stall;
    state.counters["longest_busy_ms"] = busy;
    state.counters["first_slice_ms"] = firstSlice;
    state.counters["load_s"] = load;
    state.counters["open_chat_ms"] = open;
    state.counters["KB_per_chat"] = perChat;
    state.counters["stored_KB_per_chat"] = storedBytes / 1024.0 / count;
}
BENCHMARK(BM_SignInHistoryLoad)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

TANDRO_WIDGETS_BENCH_MAIN()
