// The commit dialog over a repository with 100,000 untracked files, as the
// chat header opens it: the card is presented, git lists the files, the
// lines are counted, the rows appear, the list is scrolled to its end and
// Cancel is clicked. A 1 ms heartbeat on the main thread measures the
// longest stall of the whole road. Goals: `longest_stall_ms` under 50 ms,
// `cancel_ms` (Cancel to the card gone) within a frame (16 ms). `ratio` is
// the time until the rows show over the time git's status of the same
// tree takes when run bare in the same run (the listing's own cost beside
// git's).
#include "BenchMain.h"
#include "MainThreadHeartbeat.h"

#include "apply/GitService.h"
#include "support/ChatFixture.h"
#include "ui/chat/ChatPanels.h"
#include "ui/chat/GitCommitDialog.h"
#include "ui/common/CodeFileDetailButton.h"
#include "ui/common/Popover.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

using namespace tandro;

namespace {

constexpr int untrackedCount = 100000;

QByteArray runGit(const QString &folder, const QStringList &arguments)
{
    QProcess git;
    git.setWorkingDirectory(folder);
    git.start(QStringLiteral("git"), arguments);
    git.closeWriteChannel();
    if (!git.waitForFinished(600000) || git.exitCode() != 0)
        qFatal("git %s failed: %s", qPrintable(arguments.join(u' ')), git.readAllStandardError().constData());
    return git.readAllStandardOutput();
}

// A repository at path with a committed file and count untracked ones of
// three lines in 100 folders.
void makeRepository(const QString &path, int count)
{
    runGit(path, {QStringLiteral("init"), QStringLiteral("-q")});
    runGit(path, {QStringLiteral("config"), QStringLiteral("user.name"), QStringLiteral("Bench")});
    runGit(path, {QStringLiteral("config"), QStringLiteral("user.email"), QStringLiteral("bench@example.invalid")});
    runGit(path, {QStringLiteral("config"), QStringLiteral("commit.gpgsign"), QStringLiteral("false")});
    QFile readme(path + QStringLiteral("/README.md"));
    if (!readme.open(QIODevice::WriteOnly))
        qFatal("cannot write the readme");
    readme.write("bench\n");
    readme.close();
    runGit(path, {QStringLiteral("add"), QStringLiteral("-A")});
    runGit(path, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("initial")});
    for (int folder = 0; folder < 100; ++folder) {
        const QString name = QStringLiteral("%1/Generated/%2").arg(path).arg(folder);
        QDir().mkpath(name);
        const QByteArray folderBytes = QFile::encodeName(name);
        for (int file = 0; file < count / 100; ++file) {
            const QByteArray at = folderBytes + "/File" + QByteArray::number(file) + ".swift";
            const int fd = ::open(at.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, "let a = 1\nlet b = 2\nlet c = 3\n", 30) != 30)
                qFatal("cannot write %s", at.constData());
            ::close(fd);
        }
    }
}

const QString &repository()
{
    static QTemporaryDir dir;
    static const QString root = [] {
        makeRepository(dir.path(), untrackedCount);
        return dir.path();
    }();
    return root;
}

template <typename Condition>
void spinUntil(Condition condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 600000)
            qFatal("the commit dialog did not get there");
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// Runs what a user's input does inside an event handler, as the window's
// wheel and clicks run (rows let go there are deleted once the loop is back).
template <typename Action>
void asInput(Action action)
{
    QMetaObject::invokeMethod(qApp, action, Qt::QueuedConnection);
    QApplication::processEvents();
}

void BM_CommitDialogUntracked(benchmark::State &state)
{
    const QString &path = repository();
    std::vector<double> bare;
    std::vector<double> shown;
    std::vector<double> cancel;
    MainThreadHeartbeat heartbeat;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        runGit(path, {QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("-uall"),
                      QStringLiteral("-z")});
        bare.push_back(double(timer.nsecsElapsed()) / 1e6);

        test::ChatFixture fixture;
        CodeContext context;
        context.projectPath = path;
        fixture.observer->context = context;
        ChatServices services = fixture.services();
        services.gitService = std::make_shared<GitService>();
        ChatViewModel viewModel(std::move(services));
        ui::ChatPanels panels(viewModel); // the window's, which the dialog opens under
        test::ChatFixture::settle();

        heartbeat.start();
        timer.restart();
        ui::PopoverCard *card = ui::presentGitCommitDialog(viewModel, nullptr);
        auto *dialog = card->findChild<ui::GitCommitDialogView *>();
        spinUntil([&] { return dialog->listState() == ui::GitCommitDialogView::ListState::files; });
        card->grab(); // painted
        shown.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (viewModel.git()->changedFiles().size() != untrackedCount)
            qFatal("listed %lld files", qlonglong(viewModel.git()->changedFiles().size()));

        QScrollBar *bar = dialog->findChild<QScrollArea *>()->verticalScrollBar();
        for (int step = 1; step <= 20; ++step) {
            asInput([bar, step] { bar->setValue(bar->maximum() * step / 20); });
            QApplication::processEvents();
        }
        card->grab();

        const QPointer<ui::PopoverCard> alive(card);
        timer.restart();
        asInput([dialog] { dialog->cancelButton()->click(); });
        spinUntil([&] { return alive.isNull(); });
        cancel.push_back(double(timer.nsecsElapsed()) / 1e6);
        heartbeat.stop();
    }
    state.counters["bare_git_ms"] = bench::median(bare);
    state.counters["shown_ms"] = bench::median(shown);
    state.counters["cancel_ms"] = bench::median(cancel);
    state.counters["ratio"] = bench::median(shown) / std::max(bench::median(bare), 1e-3);
    heartbeat.report(state);
}
BENCHMARK(BM_CommitDialogUntracked)->Unit(benchmark::kMillisecond)->Iterations(3);

// Committing 200,000 new files from the dialog: the list shown, every file
// ticked, a message, Commit clicked, until the card is gone. The baseline
// is git's own "add -A" and "commit" of the same tree in a twin repository.
// `ratio` is ours over git's (goal: at most 2).
void BM_CommitNewFiles(benchmark::State &state)
{
    const int count = int(state.range(0));
    std::vector<double> bare;
    std::vector<double> ours;
    for (auto _ : state) {
        QTemporaryDir twin;
        makeRepository(twin.path(), count);
        QElapsedTimer timer;
        timer.start();
        runGit(twin.path(), {QStringLiteral("add"), QStringLiteral("-A")});
        runGit(twin.path(), {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("bare")});
        bare.push_back(double(timer.nsecsElapsed()) / 1e6);

        QTemporaryDir dir;
        makeRepository(dir.path(), count);
        test::ChatFixture fixture;
        CodeContext context;
        context.projectPath = dir.path();
        fixture.observer->context = context;
        ChatServices services = fixture.services();
        services.gitService = std::make_shared<GitService>();
        ChatViewModel viewModel(std::move(services));
        test::ChatFixture::settle();
        ui::PopoverCard *card = ui::presentGitCommitDialog(viewModel, nullptr);
        auto *dialog = card->findChild<ui::GitCommitDialogView *>();
        spinUntil([&] { return dialog->listState() == ui::GitCommitDialogView::ListState::files; });
        viewModel.git()->setCommitMessage(QStringLiteral("ours"));
        const QPointer<ui::PopoverCard> alive(card);
        timer.restart();
        asInput([dialog] { dialog->commitButton()->click(); });
        spinUntil([&] { return alive.isNull(); });
        ours.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (runGit(dir.path(), {QStringLiteral("rev-list"), QStringLiteral("--count"), QStringLiteral("HEAD")}) != "2\n")
            qFatal("the commit was not made");
    }
    state.counters["bare_git_ms"] = bench::median(bare);
    state.counters["commit_ms"] = bench::median(ours);
    state.counters["ratio"] = bench::median(ours) / std::max(bench::median(bare), 1e-3);
}
BENCHMARK(BM_CommitNewFiles)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

TANDRO_WIDGETS_BENCH_MAIN()
