// Under a file-size limit a save that outgrows it is an ordinary failed
// write (the process ignores SIGXFSZ, as the application does), never the end
// of the process. Runs in a child copy of this program, which takes the limit.
#include "base/ProcessSignals.h"
#include "store/ChatRepository.h"
#include "store/SwiftDataContainer.h"

#include "support/AppConfigDoubles.h"
#include "support/Sync.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"

#include <QProcess>
#include <QTest>

#include <cstdio>

#include <sys/resource.h>

using namespace tandro;

namespace file_size_limit_test {
namespace {

const char *const folderVariable = "TANDRO_FILE_SIZE_LIMIT_FOLDER";
// 256 KiB, chosen well below the 1,048,576 characters of the message saved by saveBeyondTheLimit.
constexpr rlim_t fileSizeLimit = 256 * 1024;

// These are the child's exit codes, and only refused, the zero, lets the parent test pass.
enum ChildExit { refused = 0, saved = 1, noStore = 2 };

int saveBeyondTheLimit(const QString &folder)
{
    // Must run before the oversized write: the default action of SIGXFSZ ends the process, while
    // an ignored signal lets the write return an error instead.
    QuitSignalForwarder::ignoreFileSizeLimitSignal();
    auto opened = SwiftDataContainer::open(folder);
    if (!opened.container)
        return noStore;
    // Set after the store is open, so creating its files is not subject to the limit. Lowering the
    // hard limit too means an unprivileged process cannot raise it again, hence the separate
    // child.
    const rlimit limit{fileSizeLimit, fileSizeLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
    test::CurrentUserDouble user;
    ChatSwiftDataStorage chats(opened.container->mainContext(), user);
    ChatSession session;
    session.id = QUuid::createUuid();
    session.title = QStringLiteral("too large");
    session.createdAt = session.lastMessageAt = QDateTime::currentDateTimeUtc();
    ChatMessage message;
    message.id = QUuid::createUuid();
    message.isFromUser = true;
    message.timestamp = session.createdAt;
    // 16 characters times 65,536 make 1,048,576, four times the limit even at one byte each.
    message.content = {MessageContent::text(QStringLiteral("0123456789abcdef").repeated(64 * 1024))};
    session.messages = {message};
    try {
        // Only a StoreError counts as a refusal; an exception of another type leaves this function
        // uncaught.
        test::runSync(chats.saveChatSession(session));
    } catch (const StoreError &e) {
        std::printf("refused: %s\n", e.what());
        return refused;
    }
    return saved;
}

} // namespace

class FileSizeLimitTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aSaveBeyondTheFileSizeLimitFailsWithoutEndingTheProcess()
    {
        tandro::test::TestFolder folder;
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The variable is set for the child alone, so the parent's own environment stays without
        // it.
        environment.insert(QString::fromLatin1(folderVariable), folder.path());
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("file_size_limit")});
        QVERIFY(child.waitForFinished(60000));
        // Collected only to explain a failure, since it holds the child's "refused" line or other
        // output.
        const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
        // Checked before the exit code, which means nothing after a crash or a fatal signal.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == refused, output.constData());
    }
};

} // namespace file_size_limit_test

TANDRO_TEST_ENTRY([](int argc, char *argv[]) -> int {
    tandro::test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("TandroTests"));
    // A non-empty variable turns this run into the child, which saves once and returns before
    // QTest starts. Without this branch the child would run the test again and start children of
    // its own.
    if (const QByteArray folder = qgetenv(file_size_limit_test::folderVariable); !folder.isEmpty())
        return file_size_limit_test::saveBeyondTheLimit(QString::fromLocal8Bit(folder));
    file_size_limit_test::FileSizeLimitTest tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
})

#include "tst_file_size_limit.moc"
