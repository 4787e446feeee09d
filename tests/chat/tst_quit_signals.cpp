// A logout's SIGTERM or SIGHUP, or Ctrl+C's SIGINT, reaches a real process
// mid-answer: it quits through its quit path, and the chat is in the store
// with the answer as far as it came, marked incomplete. Ctrl+\'s SIGQUIT ends
// it hard, with no quit path: the answer as far as its last save while it
// streamed is there, marked the same. The process is a child copy of this
// program, chatting with a stalling backend of its own.
#include "agent/StreamingResponseHandler.h"
#include "base/ProcessSignals.h"
#include "chat/ChatViewModel.h"
#include "store/ChatRepository.h"
#include "store/SwiftDataContainer.h"

#include "support/AppConfigDoubles.h"
#include "support/ChatFixture.h"
#include "support/FakeHttpServer.h"
#include "support/ProviderRoutingFixture.h"
#include "support/Sync.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <cstdio>

using namespace tandro;
using namespace std::chrono_literals;

namespace quit_signals_test {
namespace {

const char *const storeFolderVariable = "TANDRO_QUIT_SIGNALS_STORE";
const QString answerText = QStringLiteral("The first half of the answer");

QByteArray quitSseEvent(const QJsonObject &event)
{
    return "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
}

// The backend's answer up to its first text, then nothing for a minute.
test::FakeResponse stallingAnswer()
{
    QByteArray first = quitSseEvent(
        {{"type", "message_start"},
         {"message", QJsonObject{{"id", "m"}, {"type", "message"}, {"role", "assistant"}, {"content", QJsonArray()},
                                 {"model", "x"}, {"usage", QJsonObject{{"output_tokens", 0}}}}}});
    first += quitSseEvent({{"type", "content_block_start"}, {"index", 0}, {"content_block", QJsonObject{{"type", "text"}}}});
    first += quitSseEvent(
        {{"type", "content_block_delta"}, {"index", 0}, {"delta", QJsonObject{{"type", "text_delta"}, {"text", answerText}}}});
    const QByteArray rest = quitSseEvent({{"type", "content_block_stop"}, {"index", 0}}) +
                            quitSseEvent({{"type", "message_stop"}});
    return test::FakeHttpServer::sse({first, rest}, 60s);
}


// The child: a chat over the store in storeFolder, its answer streaming from
// a backend that stalls; says "streaming" once the first words show, then
// waits in the event loop for a signal.
class StreamingChild : public test::ProviderRoutingFixture {
public:
    int run(const QString &storeFolder)
    {
        // SIGQUIT leaves no core file behind.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        setUpRouting();
        m_server->on("POST", QStringLiteral("/api/v1/ai/completions"), stallingAnswer());
        auto opened = SwiftDataContainer::open(storeFolder);
        if (!opened.container)
            return 2;
        test::CurrentUserDouble user;
        user.userId = QStringLiteral("alice");
        test::ChatFixture chat;
        ChatServices services = chat.services();
        services.chatRepository = std::make_shared<test::StoredChatRepository>(opened.container->mainContext(), user);
        services.providerAPIService = std::shared_ptr<ProviderAPIService>(m_service.get(), [](ProviderAPIService *) {});
        services.streamingResponseHandler = std::make_shared<StreamingResponseHandler>(CodeBlockDetector());
        tandro::test::TestFolder project;
        CodeContext context;
        context.projectPath = project.path();
        chat.observer->context = context;

        QuitSignalForwarder quitSignals;
        QObject::connect(&quitSignals, &QuitSignalForwarder::received, QCoreApplication::instance(), [] { QCoreApplication::quit(); });
        auto viewModel = std::make_unique<ChatViewModel>(std::move(services));
        test::ChatFixture::settle();
        viewModel->models()->setSelected(
            test::chatModel(QStringLiteral("tandro-large"), QStringLiteral("Large"), QStringLiteral("Tandro")));
        viewModel->setNewMessage(QStringLiteral("Explain"));
        viewModel->sendMessage();
        if (!test::spinUntil([&viewModel] { return viewModel->chatMessages().last().plainTextContent().contains(answerText); },
                             20000))
            return 3;
        // The answer's first words are saved once they are two seconds old.
        chat.clock.advance(2s);
        test::ChatFixture::settle();
        std::printf("streaming\n");
        std::fflush(stdout);
        const int code = QCoreApplication::exec();
        viewModel.reset();
        // The stopped request ends on the event loop: its connection closes.
        test::spinUntil([this] { return m_server->interruptedAnswers() == 1; }, 10000);
        test::ChatFixture::settle();
        tearDownRouting();
        return code;
    }
};

} // namespace

class QuitSignalsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aQuitSignalMidAnswerSavesTheAnswerMarked_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGQUIT (no quit path)") << int(SIGQUIT);
    }
    void aQuitSignalMidAnswerSavesTheAnswerMarked()
    {
        QFETCH(int, signalNumber);
        tandro::test::TestFolder storeFolder;
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(storeFolderVariable), storeFolder.path());
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("quit_signals")});
        QVERIFY(child.waitForStarted(10000));
        QByteArray output;
        QVERIFY2(test::spinUntil(
                     [&] {
                         output += child.readAllStandardOutput();
                         return output.contains("streaming\n") || child.state() == QProcess::NotRunning;
                     },
                     60000),
                 output.constData());
        QVERIFY2(output.contains("streaming\n"), output.constData());

        QCOMPARE(::kill(pid_t(child.processId()), signalNumber), 0);
        QVERIFY(test::spinUntil([&child] { return child.state() == QProcess::NotRunning; }, 30000));
        if (signalNumber == SIGQUIT) {
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        } else {
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
        }

        auto opened = SwiftDataContainer::open(storeFolder.path());
        QVERIFY2(opened.container, qPrintable(opened.fatalMessage));
        test::CurrentUserDouble user;
        user.userId = QStringLiteral("alice");
        ChatSwiftDataStorage stored(opened.container->mainContext(), user);
        const QList<ChatSession> history = test::runSync(stored.getChatHistory());
        QCOMPARE(history.size(), 1);
        const QList<ChatMessage> &messages = history.first().messages;
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.first().plainTextContent(), QStringLiteral("Explain"));
        QVERIFY(messages.last().plainTextContent().contains(answerText));
        QCOMPARE(messages.last().content.last(),
                 MessageContent::text(ChatViewModel::incompleteAnswerMark(
                     ChatViewModel::answerCutText(ChatViewModel::AnswerCut::quit))));
    }
};

} // namespace quit_signals_test

TANDRO_TEST_ENTRY([](int argc, char *argv[]) -> int {
    tandro::test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("TandroTests"));
    if (const QByteArray folder = qgetenv(quit_signals_test::storeFolderVariable); !folder.isEmpty()) {
        quit_signals_test::StreamingChild child;
        return child.run(QString::fromLocal8Bit(folder));
    }
    quit_signals_test::QuitSignalsTest tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
})

#include "tst_quit_signals.moc"
