// The road a new user walks, through the real window over the stand-in
// backend, whose chats stream from a scripted OpenAI-compatible server on
// loopback: sign in, choose the project folder, send a message; the model
// reads a file, greps the project and answers with an edit, which is merged
// and written; the tool rows show and Undo restores the file. Then the chosen
// folder opens again at the next launch, and a folder that is gone does not.
// From inside the chat another project is chosen, worked in, and left for
// the first again, which shows its own chat; not while an answer runs.
#include "app/RootView.h"

#include "chat/ChatViewModel.h"

#include "access/APIService.h"
#include "access/TokenStore.h"
#include "app/AppDelegate.h"
#include "app/AppShellDoubles.h"
#include "app/AuthenticationView.h"
#include "app/DependencyContainer.h"
#include "app/LaunchedDelegate.h"
#include "app/RegistryFixture.h"
#include "standin/StandinBackend.h"
#include "ui/common/Animation.h"
#include "support/FakeHttpServer.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "ui/chat/ChatInputArea.h"
#include "ui/chat/ChatHeaderView.h"
#include "ui/chat/ChatInputView.h"
#include "ui/chat/ChatRowWidgets.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/CodeChangesSummaryView.h"
#include "ui/chat/CommandExecutionView.h"
#include "ui/chat/ProjectChoice.h"
#include "ui/chat/TargetPicker.h"
#include "ui/chat/XcodeWelcomeView.h"
#include "ui/common/Accessible.h"
#include "ui/common/AlertSheet.h"
#include "ui/common/PopoverKit.h"
#include "ui/common/AuthFormWidgets.h"
#include "ui/common/ChatTextEditor.h"
#include "ui/common/Screenshot.h"
#include "ui/common/Toolkit.h"
#include "xcode/XcodeObserver.h"

#include <algorithm>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QProcess>
#include "support/TestFolder.h"
#include <QTest>

using namespace tandro;
using test::FakeHttpServer;
using test::FakeResponse;
using test::RecordedRequest;

namespace road_test {
namespace {

const QByteArray roadOriginal = "struct Greeter {\n    func greet() -> String { \"Hi\" }\n}\n";
const QByteArray roadChanged = "struct Greeter {\n    func greet() -> String { \"Hello, world\" }\n}\n";

QByteArray roadChunk(const QJsonObject &delta, const char *finishReason = nullptr)
{
    QJsonObject choice{{"index", 0}, {"delta", delta}};
    choice.insert("finish_reason", finishReason ? QJsonValue(QLatin1String(finishReason)) : QJsonValue());
    return "data: " +
           QJsonDocument(QJsonObject{{"object", "chat.completion.chunk"}, {"choices", QJsonArray{choice}}})
               .toJson(QJsonDocument::Compact) +
           "\n\n";
}

// A streamed text answer, a few words per chunk.
FakeResponse roadText(const QString &text)
{
    QList<QByteArray> pieces{roadChunk(QJsonObject{{"role", "assistant"}})};
    for (qsizetype at = 0; at < text.size(); at += 16)
        pieces << roadChunk(QJsonObject{{"content", text.mid(at, 16)}});
    pieces << roadChunk(QJsonObject{}, "stop") << "data: [DONE]\n\n";
    return FakeHttpServer::sse(pieces, std::chrono::milliseconds(5));
}

// A streamed tool call, its arguments cut in two.
FakeResponse roadToolCall(const QString &id, const QString &name, const QJsonObject &arguments)
{
    const QString json = QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact));
    const qsizetype half = json.size() / 2;
    const auto call = [&](const QJsonObject &function, bool first) {
        QJsonObject item{{"index", 0}, {"function", function}};
        if (first) {
            item.insert("id", id);
            item.insert("type", "function");
        }
        return roadChunk(QJsonObject{{"tool_calls", QJsonArray{item}}});
    };
    return FakeHttpServer::sse({roadChunk(QJsonObject{{"role", "assistant"}, {"content", "Let me check."}}),
                                call(QJsonObject{{"name", name}, {"arguments", json.left(half)}}, true),
                                call(QJsonObject{{"arguments", json.mid(half)}}, false),
                                roadChunk(QJsonObject{}, "tool_calls"), "data: [DONE]\n\n"},
                               std::chrono::milliseconds(5));
}

QString roadMessageText(const QJsonObject &message)
{
    const QJsonValue content = message.value("content");
    if (content.isString())
        return content.toString();
    QStringList texts;
    for (const QJsonValue &item : content.toArray())
        texts << item.toObject().value("text").toString();
    return texts.join(u'\n');
}

// The model: reads the file, greps the project, then answers with an edit.
// The merge of the edit and any side request (a title) are answered too.
struct ScriptedModel {
    FakeHttpServer server;
    QStringList toolResults;
    // Plain answers that name the question ("Noted: <question>"), a word
    // every pause: no tools, no edit.
    bool plain = false;
    std::chrono::milliseconds plainPause{5};

    ScriptedModel()
    {
        server.on("POST", "/v1/chat/completions", [this](const RecordedRequest &request) { return answer(request); });
    }

    FakeResponse answer(const RecordedRequest &request)
    {
        const QJsonObject body = request.json();
        const QJsonArray messages = body.value("messages").toArray();
        const QString last = roadMessageText(messages.last().toObject());
        if (last.contains(QLatin1String("<update>")))
            return roadText(QString::fromUtf8(roadChanged));
        if (!body.contains("tools"))
            return roadText(QStringLiteral("Greeting"));
        if (plain) {
            QList<QByteArray> pieces{roadChunk(QJsonObject{{"role", "assistant"}})};
            for (const QString &word : (QStringLiteral("Noted: ") + last).split(u' '))
                pieces << roadChunk(QJsonObject{{"content", word + u' '}});
            pieces << roadChunk(QJsonObject{}, "stop") << "data: [DONE]\n\n";
            return FakeHttpServer::sse(pieces, plainPause);
        }
        toolResults.clear();
        for (const QJsonValue &value : messages) {
            const QJsonObject message = value.toObject();
            if (message.value("role").toString() == QLatin1String("tool"))
                toolResults << roadMessageText(message);
        }
        if (toolResults.isEmpty())
            return roadToolCall(QStringLiteral("call_read"), QStringLiteral("read_files"),
                                QJsonObject{{"file_paths", QJsonArray{"Sources/Greeter.swift"}}});
        if (toolResults.size() == 1)
            return roadToolCall(QStringLiteral("call_grep"), QStringLiteral("grep_project"),
                                QJsonObject{{"query", "greet"}});
        return roadText(QStringLiteral("Here is the change:\n```@tandro:edit(Sources/Greeter.swift)\n"
                                       "    func greet() -> String { \"Hello, world\" }\n```@tandro:end\nDone."));
    }
};

// The application's window over a registry of its own and the stand-in.
struct RoadApp {
    test::RegistryFixture fixture;
    std::shared_ptr<test::RecordingAnalytics> analytics = std::make_shared<test::RecordingAnalytics>();
    std::unique_ptr<DependencyContainer> container;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<RootView> root;

    explicit RoadApp(const QString &backendURL, std::optional<std::pair<QString, QString>> storedTokens = {})
    {
        ServiceRegistry &registry = *fixture.registry;
        registry.apiService().registerBuilder([backendURL](ServiceRegistry &r) {
            return std::make_shared<APIService>(backendURL, r.tokenStore().resolve());
        });
        registry.analyticsService().registerBuilder(
            [this](ServiceRegistry &) { return std::shared_ptr<AnalyticsServiceProtocol>(analytics); });
        if (storedTokens)
            test::runSync(registry.tokenStore().resolve()->saveTokens(storedTokens->first, storedTokens->second));
        test::LaunchedDelegate launched = test::launchDelegate(registry);
        container = std::move(launched.container);
        delegate = std::move(launched.delegate);
        root = std::make_unique<RootView>(*container, *delegate, launched.options);
        root->resize(520, 900);
        root->show();
        root->start();
    }

    ~RoadApp()
    {
        root.reset();
        delegate->applicationWillTerminate();
    }

    ui::ChatView *chat() const { return root->findChild<ui::ChatView *>(); }
    XcodeObserver *observer() const
    {
        return dynamic_cast<XcodeObserver *>(fixture.registry->xcodeObserver().resolve().get());
    }
    std::optional<QString> projectPath() const
    {
        const XcodeObserver *o = observer();
        return o && o->currentContext() ? o->currentContext()->projectPath : std::nullopt;
    }

    void signIn()
    {
        QVERIFY(test::spinUntil([this] { return root->authenticationView() != nullptr; }, 10000));
        AuthenticationView *view = root->authenticationView();
        QTest::keyClicks(view->emailField()->entry(), QStringLiteral("new@example.com"));
        QTest::keyClicks(view->passwordField()->entry(), QStringLiteral("anything"));
        QTest::mouseClick(view->submitButton(), Qt::LeftButton);
        QVERIFY(test::spinUntil([this] { return chat() != nullptr; }, 10000));
    }

    // Types the question into the chat's input and sends it.
    void ask(const QString &question)
    {
        ui::ChatInputView *input = chat()->findChild<ui::ChatInputView *>();
        QVERIFY(input);
        QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(20, 20));
        QTest::keyClicks(input->editor()->textView(), question);
        QTest::keyClick(input->editor()->textView(), Qt::Key_Return);
    }

    // The texts of the chat's messages, in order.
    QStringList messageTexts() const
    {
        QStringList texts;
        for (const ChatMessage &message : chat()->viewModel().chatMessages())
            for (const MessageContent &part : message.content)
                if (const auto *text = part.as<MessageContent::Text>())
                    texts << text->text.trimmed();
        return texts;
    }

    // The header's project button pressed: the target picker with the project's part.
    ui::TargetPickerPopover *openProjectPicker()
    {
        auto *header = chat()->findChild<ui::ChatHeaderView *>();
        if (!header)
            return nullptr;
        QTest::mouseClick(header->targetButton(), Qt::LeftButton);
        ui::TargetPickerPopover *picker = nullptr;
        test::spinUntil([&picker] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *card = qobject_cast<ui::TargetPickerPopover *>(top); card && card->isVisible())
                    picker = card;
            return picker != nullptr;
        });
        return picker && picker->chooseFolderButton() ? picker : nullptr;
    }

    void chooseProject(const QString &folder)
    {
        ui::XcodeWelcomeView *welcome = chat()->welcomeView();
        QVERIFY(welcome && welcome->isVisible());
        welcome->setProjectChooser([folder](QWidget *, std::function<void(std::optional<QString>)> done) { done(folder); });
        QTest::mouseClick(welcome->selectProjectButton(), Qt::LeftButton);
        QVERIFY(test::spinUntil([this, folder] { return projectPath() == folder && chat()->isShowingChat(); }));
    }
};

QByteArray roadRead(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

standin::StandinSettings roadSettings(const FakeHttpServer &model)
{
    standin::StandinSettings settings;
    settings.chatURL = model.url();
    settings.chatModel = QStringLiteral("local-coder");
    return settings;
}

} // namespace

class RoadTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

    void signInChooseTheProjectAndApplyAModelsToolDrivenChange()
    {
        ScriptedModel model;
        standin::StandinBackend backend(roadSettings(model.server));
        tandro::test::TestFolder project;
        QVERIFY(QDir().mkpath(project.filePath("Sources")));
        const QString file = project.filePath("Sources/Greeter.swift");
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(roadOriginal);
        }

        RoadApp app(backend.url());
        app.signIn();
        app.chooseProject(project.path());

        // The stand-in's one model is the chat's once the models loaded.
        ChatViewModel &chat = app.chat()->viewModel();
        QVERIFY(test::spinUntil([&] { return !chat.models()->selected().id.isEmpty(); }, 10000));
        ui::ChatInputView *input = app.chat()->findChild<ui::ChatInputView *>();
        QVERIFY(input);
        QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(20, 20));
        QTest::keyClicks(input->editor()->textView(), QStringLiteral("Make the greeting friendlier"));
        QTest::keyClick(input->editor()->textView(), Qt::Key_Return);

        // The model's tools ran on the project and their results went back.
        QVERIFY2(test::spinUntil([&] { return model.toolResults.size() == 2; }, 20000),
                 qPrintable(chat.errorMessage() + u'|' + model.toolResults.join(u'|')));
        QVERIFY(model.toolResults.at(0).contains(QLatin1String("func greet()")));
        QVERIFY(model.toolResults.at(1).contains(QLatin1String("Greeter.swift")));

        // The edit is merged and written; the summary offers Undo.
        ui::CodeChangesSummaryView *summary = nullptr;
        QVERIFY(test::spinUntil(
            [&] {
                summary = app.chat()->findChild<ui::CodeChangesSummaryView *>();
                if (summary && summary->actionLabel()->text() == QLatin1String("Apply") &&
                    summary->actionButton()->isEnabled())
                    QTest::mouseClick(summary->actionButton(), Qt::LeftButton);
                return roadRead(file) == roadChanged && summary &&
                       summary->actionLabel()->text() == QLatin1String("Undo") && summary->actionButton()->isEnabled();
            },
            20000));
        QStringList tools;
        for (const ui::CommandExecutionView *row : app.chat()->findChildren<ui::CommandExecutionView *>())
            tools << row->execution().command;
        QCOMPARE(tools, (QStringList{"read_files", "grep_project"}));
        // The applied change's card grows and the list follows its end over
        // a few frames: photograph (and check the contrast of) the settled
        // view, not a frame in between where its rules lie squeezed together.
        int lastHeight = -1;
        int steadyTurns = 0;
        QVERIFY(test::spinUntil([&] {
            for (const ui::FrameTicker *ticker : app.root->findChildren<ui::FrameTicker *>())
                if (ticker->isRunning())
                    return false;
            const int height = summary->height();
            steadyTurns = height == lastHeight && height >= summary->minimumSizeHint().height() ? steadyTurns + 1 : 0;
            lastHeight = height;
            return steadyTurns >= 3;
        }));
        test::saveScreenshots(app.root.get(), QStringLiteral("road-change-applied"));

        QTest::mouseClick(summary->actionButton(), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return roadRead(file) == roadOriginal; }, 10000));
    }

    void theChosenProjectOpensAgainAtTheNextLaunch()
    {
        ScriptedModel model;
        standin::StandinBackend backend(roadSettings(model.server));
        tandro::test::TestFolder project;
        std::pair<QString, QString> tokens;
        {
            RoadApp first(backend.url());
            first.signIn();
            first.chooseProject(project.path());
            TokenStore &store = *first.fixture.registry->tokenStore().resolve();
            tokens = {*test::runSync(store.getAccessToken()), *test::runSync(store.getRefreshToken())};
        }
        {
            RoadApp next(backend.url(), tokens);
            QVERIFY(test::spinUntil([&] { return next.projectPath() == project.path(); }, 10000));
            QVERIFY(test::spinUntil([&] { return next.chat() && next.chat()->isShowingChat(); }));
        }
        // A folder that is gone is not chosen again: the welcome view asks.
        const QString gone = project.path();
        project.remove();
        RoadApp later(backend.url(), tokens);
        QVERIFY(test::spinUntil([&] { return later.chat() != nullptr; }, 10000));
        // The launch's choice of a remembered folder runs from a zero-delay
        // timer set when the chat was made: let it run.
        for (int pass = 0; pass < 4; ++pass)
            QCoreApplication::processEvents();
        QVERIFY(later.projectPath() != gone);
        QVERIFY(!later.chat()->isShowingChat());
    }

    // Project A, a question; then project B chosen from the header's
    // project button (the chooser, by mouse), a question there; then A
    // again from the recent folders, by keyboard (Tab to it, Return): A's
    // chat is back, B's is in the history, and each folder's git state is
    // its own. While an answer streams the change is refused with the reason.
    void chooseASecondProjectFromTheChatAndGoBack()
    {
        ScriptedModel model;
        model.plain = true;
        standin::StandinBackend backend(roadSettings(model.server));
        tandro::test::TestFolder a;
        tandro::test::TestFolder b;
        for (const tandro::test::TestFolder *folder : {&a, &b}) {
            QProcess git;
            git.setWorkingDirectory(folder->path());
            git.start(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("-q")});
            QVERIFY(git.waitForFinished() && git.exitCode() == 0);
        }
        // Only A has a changed file.
        QFile changed(a.filePath("Notes.md"));
        QVERIFY(changed.open(QIODevice::WriteOnly));
        changed.write("draft\n");
        changed.close();

        RoadApp app(backend.url());
        app.signIn();
        app.chooseProject(a.path());
        ChatViewModel &chat = app.chat()->viewModel();
        QVERIFY(test::spinUntil([&] { return !chat.models()->selected().id.isEmpty(); }, 10000));
        app.ask(QStringLiteral("How is A built?"));
        QVERIFY2(test::spinUntil(
                     [&] { return app.messageTexts().contains(QStringLiteral("Noted: How is A built?")) && !chat.isSendingMessage(); },
                     20000),
                 qPrintable(app.messageTexts().join(u'|')));
        QVERIFY(test::spinUntil([&] { return chat.git()->changedFiles().size() == 1; }, 10000));

        // B, chosen through the chooser from the header's project button.
        ui::ProjectChoice *choice = app.chat()->projectChoice();
        QStringList chooserAsked;
        choice->setChooser([&chooserAsked, &b](QWidget *, std::function<void(std::optional<QString>)> done) {
            chooserAsked << b.path();
            done(b.path());
        });
        ui::TargetPickerPopover *picker = app.openProjectPicker();
        QVERIFY(picker);
        QCOMPARE(picker->projectName()->text(), QFileInfo(a.path()).fileName());
        // No editor here: the hint says what adds a file instead.
        QVERIFY(picker->emptyState());
        QStringList hints;
        for (const ui::TextLabel *label : picker->emptyState()->findChildren<ui::TextLabel *>())
            hints << label->text();
        QVERIFY2(hints.contains(ui::TargetPickerPopover::emptyHintText(false)), qPrintable(hints.join(u'|')));
        test::saveScreenshots(picker, QStringLiteral("road-project-picker"));
        QTest::mouseClick(picker->chooseFolderButton(), Qt::LeftButton);
        // Saving one chat, opening the other's and listing its git state
        // take a while on a busy machine.
        // B's chat is new: empty, or holding only the offer to index B, which
        // comes once its index was looked at (sooner or later on a busy machine).
        const auto freshChat = [&chat] {
            return std::all_of(chat.chatMessages().cbegin(), chat.chatMessages().cend(),
                               [](const ChatMessage &message) { return ChatViewModel::isNewProjectPrompt(message); });
        };
        QVERIFY(test::spinUntil([&] { return app.projectPath() == b.path() && freshChat(); }, 30000));
        QCOMPARE(chooserAsked.size(), 1);
        QVERIFY(test::spinUntil([&] { return chat.git()->changedFiles().isEmpty() && !chat.git()->isLoading(); }, 30000));
        app.ask(QStringLiteral("And B?"));
        QVERIFY(test::spinUntil(
            [&] { return app.messageTexts().contains(QStringLiteral("Noted: And B?")) && !chat.isSendingMessage(); }, 20000));

        // Back to A by keyboard: the recent folder's row, reached by Tab.
        picker = app.openProjectPicker();
        QVERIFY(picker);
        // Earlier roads of this user picked folders too: A is the latest of them.
        QVERIFY(!picker->recentRows().isEmpty());
        ui::RowButton *recentA = picker->recentRows().first();
        QCOMPARE(ui::accessibleControlName(recentA), QFileInfo(a.path()).fileName());
        QCOMPARE(recentA->toolTip(), a.path());
        QVERIFY(test::spinUntil([picker] { return QApplication::focusWidget() && picker->isAncestorOf(QApplication::focusWidget()); }));
        for (int tab = 0; tab < 8 && QApplication::focusWidget() != recentA; ++tab)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), recentA);
        QTest::keyClick(recentA, Qt::Key_Return);
        QVERIFY2(test::spinUntil([&] {
                     return app.projectPath() == a.path() && app.messageTexts().contains(QStringLiteral("Noted: How is A built?"));
                 }),
                 qPrintable(app.messageTexts().join(u'|')));
        QVERIFY(!app.messageTexts().contains(QStringLiteral("Noted: And B?")));
        QVERIFY(test::spinUntil([&] { return chat.git()->changedFiles().size() == 1; }, 10000));
        QStringList titles;
        for (const ChatSummary &entry : chat.sessions()->history())
            titles << entry.title;
        QVERIFY2(titles.contains(QStringLiteral("How is A built?")) && titles.contains(QStringLiteral("And B?")),
                 qPrintable(titles.join(u'|')));

        // Not while an answer streams: the picker says why, and a choice
        // that arrives then is refused in an alert.
        model.plainPause = std::chrono::milliseconds(200);
        app.ask(QStringLiteral("A long answer, please, with many words in it to stream slowly"));
        QVERIFY(test::spinUntil([&] { return chat.isSendingMessage(); }, 10000));
        picker = app.openProjectPicker();
        QVERIFY(picker);
        QVERIFY(!picker->chooseFolderButton()->isEnabled());
        QVERIFY(picker->refusalLabel());
        QCOMPARE(std::optional<QString>(picker->refusalLabel()->text()), chat.projectChangeRefusal());
        test::saveScreenshots(picker, QStringLiteral("road-project-picker-refused"));
        picker->close();
        QVERIFY(!test::runSync(choice->open(b.path())));
        QCOMPARE(app.projectPath(), std::optional<QString>(a.path()));
        ui::AlertSheet *alert = nullptr;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *sheet = qobject_cast<ui::AlertSheet *>(top); sheet && sheet->objectName() == QLatin1String("ProjectNotChanged"))
                alert = sheet;
        QVERIFY(alert);
        QCOMPARE(std::optional<QString>(alert->message()), chat.projectChangeRefusal());
        alert->close();
        chat.stopStreaming();
        QVERIFY(test::spinUntil([&] { return !choice->refusal().has_value(); }));
    }
};

} // namespace road_test

TANDRO_TEST_GUI_MAIN(road_test::RoadTest)
#include "tst_road.moc"
