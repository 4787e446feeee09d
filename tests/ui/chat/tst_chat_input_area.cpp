// Tests of the chat's prompt area: placeholder, footer toggles, context chips, summaries, mentions, pastes.
#include "chat/ChatViewModel.h"
#include "services/ErrorService.h"
#include "support/ChatFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "ui/chat/ChatPanels.h"
#include "ui/chat/AIServicePickerPopover.h"
#include "ui/chat/ChatFooterView.h"
#include "ui/chat/ChatHeaderView.h"
#include "ui/chat/ChatRowWidgets.h"
#include "ui/chat/ChatInputArea.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ChatWindowDoubles.h"
#include "ui/chat/FileContextBarView.h"
#include "ui/common/AlertSheet.h"
#include "ui/common/ChatPillButton.h"
#include "ui/common/ChatTextEditor.h"
#include "ui/common/Popover.h"
#include "ui/common/Screenshot.h"
#include "ui/common/Toolkit.h"
#include "wire/StreamEvents.h"

#include "apply/GitService.h"
#include "chat/ChatTestRepository.h"
#include "support/TestFolder.h"
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>

using namespace tandro;
using namespace tandro::ui;
using namespace std::chrono_literals;

namespace chat_input_area_test {

namespace {

// Each call draws a new random id, so the same text built twice gives two messages with different
// ids. Tests that compare a conversation before and after therefore copy the list the view model
// holds and do not build it again.
ChatMessage areaMessage(const QString &text, bool fromUser, QDateTime time)
{
    ChatMessage message;
    message.id = QUuid::createUuid();
    message.content = {MessageContent::text(text)};
    message.isFromUser = fromUser;
    message.timestamp = time;
    return message;
}

// Makes a change entry straight from its numbers, so a test can fill the git chip through
// setChangedFiles without a repository on disk.
GitFileChange areaChange(const QString &path, qint64 added, qint64 removed, GitStatus status = GitStatus::modified)
{
    GitFileChange change;
    change.id = QUuid::createUuid();
    change.path = path;
    change.status = status;
    change.additions = added;
    change.deletions = removed;
    return change;
}

// A chat window with the input area installed over a view model of doubles;
// the summary's stream is one the test writes.
struct AreaFixture {
    // Members are built in this order and destroyed in reverse. The error service takes this
    // fixture's clock, and the view is made from the view model, the observer and the error
    // service, so those must come before it and outlive it.
    test::ChatFixture chat;
    std::unique_ptr<ChatViewModel> viewModel;
    test::FakeChatWindowObserver observer;
    ErrorService errors{chat.clock};
    std::unique_ptr<ChatView> view;
    ChatInputArea area;
    // Empty until the first summary request is made, then replaced by each further one, so it
    // always belongs to the latest request.
    std::optional<ChannelWriter<StreamChunk>> summaryWriter;
    // One entry for each time the stream is asked for, in order; its size tells a test whether a
    // request went out at all.
    QList<QList<MessagePayload>> summaryRequests;

    // With a git service, the chat's project is projectPath and git reads it.
    explicit AreaFixture(std::shared_ptr<GitService> git = {}, const QString &projectPath = QStringLiteral("/work/App"))
    {
        ChatServices chatServices = chat.services();
        chatServices.gitService = std::move(git);
        CodeContext context;
        context.projectPath = projectPath;
        // The chat's observer and the window's observer are two separate doubles. Both are given
        // the same project path, this one before the view model is made.
        chat.observer->context = context;
        viewModel = std::make_unique<ChatViewModel>(std::move(chatServices));
        test::ChatFixture::settle();
        observer.setProject(projectPath);
        ChatView::Dependencies deps(*viewModel, observer, errors);
        // The view, the error service and the input area all run on this one clock, so no part of
        // the window follows a different time.
        deps.clock = &chat.clock;
        view = std::make_unique<ChatView>(std::move(deps));
        view->resize(420, 760);
        ChatInputAreaServices services;
        services.errorService = &errors;
        services.clock = &chat.clock;
        // Stands in for the network: it notes the request, opens a new channel, keeps the writing
        // end for the test and hands over the reading end. The stream then stays open until the
        // test writes to it. The lambda holds the fixture's address, so a fixture must stay where
        // it was built.
        services.summaryStream = [this](QList<MessagePayload> messages) {
            summaryRequests.append(messages);
            auto [writer, channel] = makeChannel<StreamChunk>();
            summaryWriter = std::move(writer);
            // A structured binding is not moved implicitly on return, so the move has to be
            // spelled out.
            return std::move(channel);
        };
        area = installChatInputArea(*view, observer, std::move(services));
    }
    // Handling one event can post another, so a single round may stop halfway through a chain. The
    // number of rounds is fixed, so this gives no promise about work that takes longer; tests that
    // depend on such work wait with spinUntil.
    void settle()
    {
        for (int i = 0; i < 6; ++i)
            QCoreApplication::processEvents();
    }
    // Two messages with known figures that the summary tests look for later. The question is 75
    // characters long, more than the 50 a filed title keeps; the 120 tokens must turn up in the
    // filed chat, and the context size of 900 must fall to 0 in the new one.
    void seedConversation()
    {
        const QDateTime start = chat.clock.now();
        viewModel->setChatMessages({areaMessage(QStringLiteral("Explain the renderer in detail please, with examples "
                                                               "and all the trade-offs"),
                                                true, start),
                                    areaMessage(QStringLiteral("It draws."), false, start.addSecs(5))});
        viewModel->setCumulativeInputTokens(120);
        viewModel->setCurrentContextSize(900);
    }
    // Plays a whole successful reply: the pieces as text deltas, the stop event, then the end of
    // the channel. A request must have been made before, because summaryWriter is dereferenced
    // without a check; hence the tests call summarize() and settle() first.
    void answer(const QStringList &pieces)
    {
        for (const QString &piece : pieces)
            summaryWriter->push(streamevent::textDelta(0, piece));
        summaryWriter->push(streamevent::messageStop());
        summaryWriter->finish();
        settle();
    }
};

} // namespace

// Tests that need a window build their own AreaFixture, so no view model or view carries over from
// one to the next. The clipboard is shared by the whole process, which is why the paste tests
// clear it at their end.
class ChatInputAreaTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The four rows are all combinations of the two flags. The last one settles the precedence:
    // with both set, the feedback text wins over the limit text.
    void placeholderRules_data()
    {
        QTest::addColumn<bool>("feedback");
        QTest::addColumn<bool>("limit");
        QTest::addColumn<QString>("text");
        // QTestData turns a plain C string into a QString, so the literals fit the text column.
        QTest::newRow("normal") << false << false << "Ask anything, or use @ to add context...";
        QTest::newRow("limit") << false << true << "Context limit reached - start a new chat to continue";
        QTest::newRow("feedback") << true << false << "Describe the changes you'd like...";
        QTest::newRow("both") << true << true << "Describe the changes you'd like...";
    }
    void placeholderRules()
    {
        QFETCH(bool, feedback);
        QFETCH(bool, limit);
        QFETCH(QString, text);
        QCOMPARE(ChatInputSection::placeholder(feedback, limit), text);
    }

    // Sets both states, then ends them one at a time. While both hold, feedback decides the
    // placeholder and the limit still dims and disables the field; closing feedback uncovers the
    // limit's own placeholder, and a new chat lifts the limit as well.
    void contextLimitAndPlanFeedbackShowTogether()
    {
        AreaFixture f;
        ChatInputSection *section = f.area.inputSection;
        // The window is never shown in this test, so isVisible() would be false for every child.
        // isHidden() reports the banner's own state whatever its parents are.
        QVERIFY(section->contextLimitBanner()->isHidden());
        QVERIFY(section->planFeedbackBanner()->isHidden());
        f.viewModel->setIsContextLimitReached(true);
        f.viewModel->setIsPlanFeedbackMode(true);
        QVERIFY(!section->contextLimitBanner()->isHidden());
        QVERIFY(section->isPlanFeedbackBorderShown());
        QCOMPARE(section->inputOpacity(), 0.6);
        QCOMPARE(section->input()->editor()->placeholder(), QStringLiteral("Describe the changes you'd like..."));
        QVERIFY(section->input()->editor()->isInputDisabled());
        QVERIFY(!section->keyHints()->isHidden());
        // These files only put a git chip into the screenshot; no check below reads them.
        f.viewModel->git()->setChangedFiles({areaChange(QStringLiteral("A.swift"), 12, 0),
                                             areaChange(QStringLiteral("B.swift"), 0, 0),
                                             areaChange(QStringLiteral("C.swift"), 0, 0)});
        QVERIFY(!test::saveScreenshots(f.view.get(), QStringLiteral("chat-input-limit-feedback")).isEmpty());

        // The limit flag is still set here, so the placeholder must fall back to the limit's text
        // and not to the ordinary one.
        section->planFeedbackCloseButton()->click();
        QVERIFY(!f.viewModel->isPlanFeedbackMode());
        QVERIFY(!section->isPlanFeedbackBorderShown());
        QCOMPARE(section->input()->editor()->placeholder(),
                 QStringLiteral("Context limit reached - start a new chat to continue"));

        section->continueInNewChatButton()->click();
        // The new chat is started through the event loop, so the flags are read only after it has
        // run.
        f.settle();
        QVERIFY(!f.viewModel->isContextLimitReached());
        QVERIFY(section->contextLimitBanner()->isHidden());
        QCOMPARE(section->inputOpacity(), 1.0);
    }

    // The draft stays empty throughout, so the button's state comes from the other inputs alone:
    // applying gives loading, an attached image by itself is enough for readyToSend, and without
    // either the button is idle.
    void theFieldIsLoadingWhileChangesAreApplied()
    {
        AreaFixture f;
        f.viewModel->changes()->setIsApplying(true);
        QCOMPARE(f.area.inputSection->input()->buttonState(), ChatInputView::InputButtonState::loading);
        f.viewModel->changes()->setIsApplying(false);
        ImageAttachment image = ImageAttachment::fromData(QByteArray("\x89PNG\r\n\x1a\n", 8), ImageMimeType::png);
        f.viewModel->attachments()->setAttachedImages({image});
        QCOMPARE(f.area.inputSection->input()->buttonState(), ChatInputView::InputButtonState::readyToSend);
        f.viewModel->attachments()->setAttachedImages({});
        QCOMPARE(f.area.inputSection->input()->buttonState(), ChatInputView::InputButtonState::idle);
    }

    void footerTogglesWriteTheViewModel()
    {
        AreaFixture f;
        ChatFooterView *footer = f.area.footer;
        // The button flips the current value, so the test fixes the starting point; the first
        // click then has to mean on.
        f.viewModel->setThinkingMode(false);
        footer->thinkingButton()->click();
        QVERIFY(f.viewModel->thinkingMode());
        QCOMPARE(footer->thinkingButton()->toolTip(), QStringLiteral("Thinking: On"));
        // With no toast this compares an empty string, so the check fails with a message where
        // dereferencing the empty optional would be undefined.
        QCOMPARE(f.errors.currentToast() ? f.errors.currentToast()->title : QString(), QStringLiteral("Thinking Mode"));
        // Dismissed so that a Thinking Mode toast found after the second click could only come
        // from that click.
        f.errors.dismissCurrentToast();
        footer->thinkingButton()->click(); // off: no notice
        QVERIFY(!f.viewModel->thinkingMode());
        QVERIFY(!f.errors.currentToast() || f.errors.currentToast()->title != QStringLiteral("Thinking Mode"));

        // The starting value is read and not assumed. If it was on, the click turns it off and the
        // slashed bolt is expected; if it was off, the plain bolt.
        const bool autoApply = f.viewModel->changes()->autoApply();
        footer->autoApplyButton()->click();
        QCOMPARE(f.viewModel->changes()->autoApply(), !autoApply);
        QCOMPARE(footer->autoApplyButton()->symbol(),
                 autoApply ? QStringLiteral("bolt.slash.fill") : QStringLiteral("bolt.fill"));

        // The token indicator takes the ring's place.
        auto *indicator = new QWidget;
        // The indicator is created without a parent. The footer has to adopt it, and by Qt's
        // parent rule it then also deletes it.
        footer->setUsageIndicator(indicator);
        QCOMPARE(indicator->parentWidget(), footer);
        QVERIFY(footer->usageRing()->isHidden());
    }

    // The share is used divided by limit, held between 0 and 1: 50 of 200 gives 0.25, 500 of 200
    // would be 2.5 and becomes 1, and -5 becomes 0. A limit of 0 gives 0, so there is no division
    // by it.
    void theRingShowsTheClampedShareAndOffersTheSummary()
    {
        QCOMPARE(ChatFooterUsageRing::share(50, 200), 0.25);
        QCOMPARE(ChatFooterUsageRing::share(500, 200), 1.0);
        QCOMPARE(ChatFooterUsageRing::share(-5, 200), 0.0);
        QCOMPARE(ChatFooterUsageRing::share(5, 0), 0.0);
        AreaFixture f;
        f.view->show();
        f.area.footer->usageRing()->click();
        QVERIFY(f.area.footer->usageRing()->details());
        auto *summarize = f.area.footer->usageRing()->details()->findChild<ChatPillButton *>();
        QCOMPARE(summarize->title(), QStringLiteral("Summarize & Start New Chat"));
        // An empty chat looks the same before and after a new one starts. The limit flag serves as
        // the trace: only if a new chat began is it cleared again.
        f.viewModel->setIsContextLimitReached(true);
        summarize->click(); // an empty chat: a new chat at once
        f.settle();
        QVERIFY(!f.viewModel->isContextLimitReached());
    }

    // Goes the user's way from the footer button through the popover to a row. One pick must do
    // three things: write the mode to the view model, close the popover and change the button's
    // title.
    void theModeIsPickedInItsPopover()
    {
        AreaFixture f;
        f.view->show();
        ChatFooterView *footer = f.area.footer;
        footer->modeButton()->click();
        QVERIFY(footer->showModePicker());
        auto *picker = footer->modePopover()->findChild<ChatModePickerView *>();
        QVERIFY(picker);
        picker->rowButton(ChatMode::plan)->click();
        f.settle();
        QCOMPARE(f.viewModel->chatMode(), ChatMode::plan);
        QVERIFY(!footer->showModePicker());
        QCOMPARE(footer->modeButton()->title(), QStringLiteral("Plan Mode"));
    }

    void closingTheModelPickerClearsItsSearch()
    {
        AreaFixture f;
        f.view->show();
        AIService copilot = test::chatModel(QStringLiteral("gpt"), QStringLiteral("GPT"));
        copilot.isCopilot = true;
        // The search text "la" set below fits "Large" but not "GPT", so the picker's first row is
        // the large model although copilot stands first in this list.
        f.viewModel->models()->setAvailable(
            {copilot, test::chatModel(QStringLiteral("large"), QStringLiteral("Large"))});
        f.viewModel->models()->setSelected(copilot);
        QCOMPARE(f.area.footer->modelButton()->symbol(), QStringLiteral("sparkles"));
        // Set before the picker opens, because the two moments differ: opening must keep the text,
        // and only closing clears it.
        f.viewModel->models()->setSearchText(QStringLiteral("la"));
        f.area.footer->modelButton()->click();
        QVERIFY(ChatPanels::of(*f.viewModel).showAIServicePicker());
        QCOMPARE(f.viewModel->models()->searchText(), QStringLiteral("la")); // opening keeps it
        auto *picker = f.area.footer->modelPopover()->findChild<AIServicePickerPopover *>();
        QVERIFY(picker);
        QTest::mouseClick(picker->rows().first(), Qt::LeftButton);
        f.settle();
        QCOMPARE(f.viewModel->models()->selected().id, QStringLiteral("large"));
        QVERIFY(!ChatPanels::of(*f.viewModel).showAIServicePicker());
        QCOMPARE(f.viewModel->models()->searchText(), QString());
        QCOMPARE(f.area.footer->modelButton()->symbol(), QString());
    }

    // The git chip counts the project's working tree as the commit dialog
    // reads it (a modified and an untracked file), is read again when an
    // answer ends, and opens the modified-files popover.
    void gitChipCountsTheWorkingTree()
    {
        test::ChatTestRepository repository;
        repository.write(QStringLiteral("Sources/App.swift"), "let a = 1\nlet b = 2\n");
        repository.commitAll(QStringLiteral("start"));
        // Against the commit, one line is replaced and one is new: 2 added, 1 removed. The
        // untracked Notes.md written next adds its 3 lines, the last counted though it has no line
        // break. Together that is 2 files, 5 added and 1 removed.
        repository.write(QStringLiteral("Sources/App.swift"), "let a = 1\nlet b = 3\nlet c = 4\n");
        repository.write(QStringLiteral("Notes.md"), "one\ntwo\nthree");

        // The one test here with a real GitService; the project path must be the repository's
        // folder so that git reads this tree.
        AreaFixture f(std::make_shared<GitService>(), repository.path());
        FileContextBarView *bar = f.area.contextBar;
        // The tree already differs from the commit, but the list has not been read yet, so there
        // is no chip.
        QVERIFY(!bar->gitStatsChip());
        // An answer ends: the list is read again.
        f.viewModel->setIsSendingMessage(true);
        // The step from sending to not sending is what counts as the end of an answer and starts
        // the reading.
        f.viewModel->setIsSendingMessage(false);
        // The reading runs as a spawned task, so its end is awaited first; settle() then lets the
        // bar take up the result.
        test::spinUntilSpawnedTaskEnds(QStringLiteral("git chip"));
        f.settle();
        QCOMPARE(f.viewModel->git()->changedFiles().size(), 2);
        QWidget *chip = bar->gitStatsChip();
        QVERIFY(chip);
        QStringList numbers;
        for (const TextLabel *label : chip->findChildren<TextLabel *>())
            numbers << label->text();
        // The chip's labels come in the order files, added lines, removed lines.
        QCOMPARE(numbers, (QStringList{"2", "5", "1"}));
        QVERIFY(!test::saveScreenshots(f.view.get(), QStringLiteral("chat-input-git-chip")).isEmpty());

        QTest::mouseClick(chip, Qt::LeftButton);
        f.settle();
        QVERIFY(ChatPanels::of(*f.viewModel).showGitStats());

        // Committed: nothing left to count.
        repository.commitAll(QStringLiteral("more"));
        // Loads the list directly and waits for it, so this part does not depend on another answer
        // ending.
        test::runSync(f.viewModel->git()->loadChanges());
        f.settle();
        QVERIFY(!bar->gitStatsChip());
    }

    void contextBarChips()
    {
        AreaFixture f;
        FileContextBarView *bar = f.area.contextBar;
        QVERIFY(!bar->isStripShown());
        QVERIFY(!bar->gitStatsChip());
        f.viewModel->git()->setChangedFiles({areaChange(QStringLiteral("A.swift"), 4, 0)});
        QVERIFY(bar->gitStatsChip());

        CodeContext context;
        context.projectPath = QStringLiteral("/work/App");
        context.fileName = QStringLiteral("App.swift");
        context.language = ProgrammingLanguage::unknown;
        f.observer.context = context;
        // The context was written straight into the double's field, which tells nobody, so the
        // signal is sent by hand to make the bar look again.
        Q_EMIT f.observer.currentContextChanged();
        SelectedCodeInfo selection;
        selection.code = QStringLiteral("x");
        selection.language = ProgrammingLanguage::unknown;
        f.viewModel->setCapturedCodeSelection(selection);
        const MentionedFileInfo header{QStringLiteral("Bridge.h"), QStringLiteral("/p/Bridge.h"), {}, QStringLiteral("OBJECTIVE-C")};
        const MentionedFileInfo plain{QStringLiteral("notes"), QStringLiteral("/p/notes"), {}, std::nullopt};
        // The same header is listed twice on purpose: the bar shows a chip for each entry, and the
        // removal below has to take both away.
        f.viewModel->attachments()->setMentionedFiles({header, plain, header});
        f.viewModel->attachments()->setMentionedDocs(
            {{QStringLiteral("SwiftUI"), QStringLiteral("https://developer.apple.com/x")}});
        // The order is fixed: the active file, the selection, the mentioned files as listed, then
        // the docs. The icons below follow the same positions.
        QCOMPARE(bar->chipTexts(), (QStringList{"App.swift", "Code (selected)", "Bridge.h", "notes", "Bridge.h", "SwiftUI"}));
        QCOMPARE(bar->chipIcons(),
                 (QStringList{"doc.text", "doc.text.fill", "c.circle", "doc.text", "c.circle", "applelogo"}));

        // Removing one chip of a path removes every entry of that path.
        static_cast<QAbstractButton *>(bar->chipRemoveButtons().at(1))->click();
        QCOMPARE(f.viewModel->attachments()->mentionedFiles(), QList<MentionedFileInfo>{plain});
        // The App.swift chip has no remove button, so these indexes run one behind chipTexts(): 0
        // is the selection, and 1 was the first Bridge.h.
        static_cast<QAbstractButton *>(bar->chipRemoveButtons().at(0))->click();
        QVERIFY(!f.viewModel->capturedCodeSelection());
    }

    void theAddContextButtonTogglesTheMenu()
    {
        AreaFixture f;
        f.area.contextBar->addContextButton()->click();
        QVERIFY(ChatPanels::of(*f.viewModel).showSearchMenu());
        const QList<SearchOption> options = addContextOptions(*f.view);
        QCOMPARE(options.size(), 2);
        QCOMPARE(options.at(0).title, QStringLiteral("Files & Folders"));
        // The option's action is called directly, without a click in the menu. It must close the
        // menu that the button opened as well as show the docs sheet.
        options.at(1).action();
        QVERIFY(!ChatPanels::of(*f.viewModel).showSearchMenu());
        QVERIFY(f.view->showAppleDocsSheet());
    }

    void mentionsPickedElsewhereAreNamedInTheDraftAndSent()
    {
        AreaFixture f;
        f.viewModel->models()->setSelected(test::chatModel(QStringLiteral("large")));
        tandro::test::TestFolder dir;
        QFile file(dir.filePath(QStringLiteral("View.swift")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("struct V {}");
        file.close();
        MentionOption doc;
        doc.displayName = QStringLiteral("SwiftUI");
        doc.metadata = AppleDocMetadata{QStringLiteral("swiftui"), QStringLiteral("SwiftUI"), QStringLiteral("https://x")};
        MentionOption view;
        view.displayName = QStringLiteral("View.swift");
        view.metadata = FileMetadata{file.fileName(), QStringLiteral("View.swift"), QStringLiteral("swift")};
        f.viewModel->setNewMessage(QStringLiteral("Explain"));
        // The view is picked twice, yet the draft must name it once and the attachments must hold
        // it once.
        f.view->handleMentionSelection({doc, view, view});
        QCOMPARE(f.viewModel->newMessage(), QStringLiteral("Explain @SwiftUI @View.swift "));
        // The draft is complete at once, but the file's mention may arrive later, so the test
        // waits for it.
        QVERIFY(test::spinUntil([&f] { return f.viewModel->attachments()->mentionedFiles().size() == 1; }));
        f.viewModel->pruneMentionsNotInText(); // what a send does first
        // Both mentions survive the pruning because the draft still contains @SwiftUI and
        // @View.swift.
        QCOMPARE(f.viewModel->attachments()->mentionedFiles().size(), 1);
        QCOMPARE(f.viewModel->attachments()->mentionedDocs().size(), 1);
    }

    void aSummaryFilesTheChatAndSeedsANewOne()
    {
        AreaFixture f;
        f.seedConversation();
        f.viewModel->setNewMessage(QStringLiteral("draft"));
        const QList<ChatMessage> before = f.viewModel->chatMessages();
        f.area.summary->summarize();
        // Checked before any event runs: summarize() marks the chat as sending and appends the
        // prompt as its third message at once. The request goes out during the settle() below and
        // carries all three.
        QVERIFY(f.viewModel->isSendingMessage());
        QCOMPARE(f.viewModel->chatMessages().size(), 3);
        QCOMPARE(f.viewModel->chatMessages().last().content.first(),
                 MessageContent::text(ChatConversationSummary::prompt()));
        f.settle();
        QCOMPARE(f.summaryRequests.size(), 1);
        QCOMPARE(f.summaryRequests.first().size(), 3);
        QCOMPARE(f.summaryRequests.first().last().role, QStringLiteral("user"));

        f.answer({QStringLiteral("Talked "), QStringLiteral("about rendering.")});
        QVERIFY(test::spinUntil([&f] { return !f.viewModel->isSendingMessage(); }));
        QCOMPARE(f.chat.chatRepository->saved.size(), 1);
        const ChatSession filed = f.chat.chatRepository->saved.first();
        // The filed chat is the conversation as it was before the prompt was added, so the
        // summary's own question does not end up in the history.
        QCOMPARE(filed.messages, before);
        QCOMPARE(filed.title.size(), 50);
        QCOMPARE(filed.statsInputTokens, 120);
        QCOMPARE(f.viewModel->sessions()->history().first().id, filed.id);
        // Only the seed message is left, built from the two pieces joined as "Talked about
        // rendering."; the user's unsent draft stays.
        QCOMPARE(f.viewModel->chatMessages().size(), 1);
        QCOMPARE(f.viewModel->chatMessages().first().content.first(),
                 MessageContent::text(ChatConversationSummary::seedText(QStringLiteral("Talked about rendering."))));
        QCOMPARE(f.viewModel->currentContextSize(), 0);
        QCOMPARE(f.viewModel->newMessage(), QStringLiteral("draft"));

        // The seeded chat is saved as a chat of its own, never over the filed one.
        test::runSync(f.viewModel->startNewChat());
        QCOMPARE(f.chat.chatRepository->saved.size(), 2);
        QVERIFY(f.chat.chatRepository->saved.at(1).id != filed.id);
    }

    void aFailedSummaryKeepsTheConversation_data()
    {
        QTest::addColumn<bool>("streamFails");
        QTest::newRow("stream error") << true;
        QTest::newRow("save error") << false;
    }
    // The two rows fail at different stages. A stream error comes before there is any summary; a
    // save error comes after the summary has arrived in full, when the old chat is to be filed.
    // Either way the prompt is taken back and a toast tells the user.
    void aFailedSummaryKeepsTheConversation()
    {
        QFETCH(bool, streamFails);
        AreaFixture f;
        f.seedConversation();
        const QList<ChatMessage> before = f.viewModel->chatMessages();
        if (!streamFails)
            f.chat.chatRepository->saveFailure = QStringLiteral("disk full");
        f.area.summary->summarize();
        f.settle();
        if (streamFails) {
            f.summaryWriter->fail(Error(QStringLiteral("HTTP 500")));
            f.settle();
        } else {
            f.answer({QStringLiteral("sum")});
        }
        QVERIFY(test::spinUntil([&f] { return !f.viewModel->isSendingMessage(); }));
        QCOMPARE(f.viewModel->chatMessages(), before);
        QVERIFY(f.errors.currentToast());
        QCOMPARE(f.errors.currentToast()->title, QStringLiteral("Summary Failed"));
    }

    void stopAndNewChatEndTheSummary()
    {
        AreaFixture f;
        f.seedConversation();
        const QList<ChatMessage> before = f.viewModel->chatMessages();
        f.area.summary->summarize();
        f.settle();
        // While a summary runs, the action button stops it. The effect is checked without
        // settling, so it has to be immediate, and the prompt must be gone from the conversation
        // too.
        QTest::mouseClick(f.area.inputSection->input()->actionButton(), Qt::LeftButton); // Stop
        QVERIFY(!f.area.summary->isRunning());
        QCOMPARE(f.viewModel->chatMessages(), before);
        QVERIFY(!f.viewModel->isSendingMessage());

        f.area.summary->summarize();
        f.settle();
        test::runSync(f.viewModel->startNewChat());
        QVERIFY(!f.area.summary->isRunning());
        // This goes to the second request's writer, whose summary the new chat has already ended.
        f.answer({QStringLiteral("late")});
        QVERIFY(f.viewModel->chatMessages().isEmpty()); // the late result is dropped
    }

    // New Chat from the header, pressed from the keyboard: the keys go on to
    // the chat's input, so the next letters start the new chat and a Space
    // does not press New Chat again.
    void newChatHandsTheKeysToTheInput()
    {
        AreaFixture f;
        f.seedConversation();
        auto *header = new ChatHeaderView(*f.viewModel, f.observer);
        f.view->setHeaderView(header);
        f.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.view.get()));
        ChatRowButton *newChat = header->iconButtons().at(2);
        QCOMPARE(newChat->toolTip(), QStringLiteral("New Chat"));
        newChat->setFocus(Qt::TabFocusReason);
        // Asks the window for its focus widget, not the application, so the check does not need
        // the window to be the active one.
        QCOMPARE(f.view->focusWidget(), newChat);

        QTest::keyClick(newChat, Qt::Key_Space);
        // The new chat starts asynchronously after the key, so the check is repeated until the
        // messages are gone.
        QTRY_VERIFY(f.viewModel->chatMessages().isEmpty());
        QWidget *focused = f.view->focusWidget();
        QVERIFY(focused);
        QVERIFY(f.area.inputSection->input()->isAncestorOf(focused));
        // The keys go to whatever holds the focus now, and the space between the two words is the
        // one that must not press New Chat again.
        QTest::keyClicks(focused, QStringLiteral("Hello there"));
        QCOMPARE(f.viewModel->newMessage(), QStringLiteral("Hello there"));
    }

    void aChangedConversationDropsTheResult()
    {
        AreaFixture f;
        f.seedConversation();
        f.area.summary->summarize();
        f.settle();
        QList<ChatMessage> messages = f.viewModel->chatMessages();
        // Two seeded messages, the prompt and this one make four. The reply still arrives in full,
        // but the conversation is no longer the one it was asked for, so it must not replace it.
        messages.append(areaMessage(QStringLiteral("more"), false, f.chat.clock.now()));
        f.viewModel->setChatMessages(messages);
        f.answer({QStringLiteral("sum")});
        QVERIFY(test::spinUntil([&f] { return !f.viewModel->isSendingMessage(); }));
        QCOMPARE(f.viewModel->chatMessages().size(), 3); // the prompt went, the rest stayed
        // Nothing is filed for the summary: the chat is only saved as it stands.
        for (const ChatSession &saved : std::as_const(f.chat.chatRepository->saved))
            QCOMPARE(saved.messages, f.viewModel->chatMessages());
    }

    // Pasted text over the field's bound is never put into the field: the
    // field asks whether to attach it; Attach adds it whole as a file the
    // draft names (so it goes with the message), Cancel leaves all as it was.
    // Text under the bound is inserted as ever.
    void aHugePasteIsOfferedAsAFile_data()
    {
        QTest::addColumn<bool>("attach");
        QTest::newRow("attach") << true;
        QTest::newRow("cancel") << false;
    }
    void aHugePasteIsOfferedAsAFile()
    {
        QFETCH(bool, attach);
        AreaFixture f;
        f.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.view.get()));
        ChatInputView *input = f.area.inputSection->input();
        QPlainTextEdit *field = input->editor()->textView();
        f.viewModel->setNewMessage(QStringLiteral("See"));
        f.settle();

        // 3.5 MB in UTF-8, ending in two-byte characters.
        const QString huge = QString(3'499'990, u'a') + QString(5, QChar(0x00e9));
        // Pastes through the key press, as a user does, so the field's own handling of Ctrl+V is
        // what is tested. The clipboard takes ownership of the mime data.
        const auto paste = [field](const QString &text) {
            auto *mime = new QMimeData;
            mime->setText(text);
            QGuiApplication::clipboard()->setMimeData(mime);
            QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        };
        paste(huge);
        AlertSheet *box = nullptr;
        // The assignment inside the condition keeps the sheet that ended the wait for the checks
        // below.
        QVERIFY(test::spinUntil([&] { return (box = input->findChild<AlertSheet *>()) != nullptr; }));
        // The size is 3,499,990 one-byte characters plus 5 of two bytes, 3,500,000 bytes in all.
        // Non-breaking spaces in the title are made plain before comparing.
        QCOMPARE(box->title().replace(QChar::Nbsp, u' '),
                 u"The pasted text is too large to insert (3.5 MB). Attach it as a file instead?"_qs);
        QStringList buttons;
        for (QAbstractButton *button : box->buttons())
            buttons.append(button->text());
        QCOMPARE(buttons, (QStringList{u"Cancel"_qs, u"Attach as File"_qs}));
        QCOMPARE(box->defaultButton(), box->button(u"Attach as File"_qs));
        QCOMPARE(input->text(), u"See"_qs);
        if (attach)
            QVERIFY(!test::saveScreenshots(box, u"oversized-paste-question"_qs).isEmpty());
        // The clipboard may change while the question is open: what was pasted is attached.
        QGuiApplication::clipboard()->clear();
        box->button(attach ? u"Attach as File"_qs : u"Cancel"_qs)->click();
        f.settle();

        ChatAttachments *attachments = f.viewModel->attachments();
        if (attach) {
            QCOMPARE(f.viewModel->newMessage(), u"See @pasted-text.txt "_qs);
            f.viewModel->pruneMentionsNotInText(); // what a send does first
            QCOMPARE(attachments->mentionedFiles().size(), 1);
            const MentionedFileInfo &file = attachments->mentionedFiles().constFirst();
            QCOMPARE(file.fileName, u"pasted-text.txt"_qs);
            // Comparing the whole text, two-byte tail included, catches both a cut and a wrong
            // encoding.
            QVERIFY(file.content == huge);
        } else {
            QCOMPARE(f.viewModel->newMessage(), u"See"_qs);
            QVERIFY(attachments->mentionedFiles().isEmpty());
        }
        // Holds for both answers: the longest text expected here is "See @pasted-text.txt ", 21
        // characters.
        QVERIFY(input->text().size() < 100);

        // Under the bound the text goes into the field.
        const QString small = QStringLiteral(" and this");
        paste(small);
        f.settle();
        QVERIFY(f.viewModel->newMessage().endsWith(small));
        const QList<AlertSheet *> sheets = input->findChildren<AlertSheet *>();
        // An answered sheet may still exist as a child of the input, so the test asks that none is
        // visible, not that none is found.
        QVERIFY(std::none_of(sheets.begin(), sheets.end(), [](AlertSheet *sheet) { return sheet->isVisible(); }));
        QGuiApplication::clipboard()->clear();
    }

    // A paste that would make a line longer than 100 KB (with the text around the caret) or the field's
    // text larger than 1 MB is offered as a file however small it is itself.
    void aPasteIsMeasuredByItsLongestLineAndTheFieldsTotal_data()
    {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<QString>("pasted");
        // An empty question means the paste must go into the field without asking.
        QTest::addColumn<QString>("question");
        const QString longLine = u"The pasted text has a line too long to insert (%1). Attach it as a file instead?"_qs;
        const QString tooLarge = u"The pasted text is too large to insert (%1). Attach it as a file instead?"_qs;
        QTest::newRow("one line of 150 KB") << u"See"_qs << QString(150'000, u'x') << longLine.arg(u"150 KB"_qs);
        // 500 lines of 1,000 bytes make 500 KB, below the total, and the longest line is only
        // 1,002 characters with "See" in front.
        QTest::newRow("short lines") << u"See"_qs << (QString(999, u'x') + u'\n').repeated(500) << QString();
        // Neither half is too long, but the caret stands at the end of the draft, so the joined
        // line has 120,000 characters. The question still names the size of the pasted text alone,
        // 60 KB.
        QTest::newRow("joins the caret's line") << QString(60'000, u'a') << QString(60'000, u'b') + u"\nend"_qs
                                                << longLine.arg(u"60 KB"_qs);
        // The draft's line break leaves the caret on an empty line, so the longest line stays at
        // 60,000.
        QTest::newRow("after a line break") << QString(60'000, u'a') + u'\n' << QString(60'000, u'b') << QString();
        // A lone carriage return counts as a line break, so the two halves are measured as
        // separate lines.
        QTest::newRow("a line break within") << QString(60'000, u'a') << u"\r"_qs + QString(60'000, u'b') << QString();
        // 900,000 bytes in the field and 200,000 pasted make 1,100,000, over the total although
        // each line is short.
        QTest::newRow("the field's total") << (QString(999, u'a') + u'\n').repeated(900)
                                           << (QString(999, u'b') + u'\n').repeated(200) << tooLarge.arg(u"200 KB"_qs);
    }
    void aPasteIsMeasuredByItsLongestLineAndTheFieldsTotal()
    {
        QFETCH(QString, draft);
        QFETCH(QString, pasted);
        QFETCH(QString, question);
        AreaFixture f;
        f.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.view.get()));
        ChatInputView *input = f.area.inputSection->input();
        QPlainTextEdit *field = input->editor()->textView();
        f.viewModel->setNewMessage(draft);
        f.settle();
        auto *mime = new QMimeData;
        mime->setText(pasted);
        QGuiApplication::clipboard()->setMimeData(mime);
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        f.settle();
        AlertSheet *box = input->findChild<AlertSheet *>();
        if (question.isEmpty()) {
            QVERIFY(!box || !box->isVisible());
            // The field stores line breaks as newlines, so a pasted carriage return is expected
            // back as one.
            QCOMPARE(input->text(), draft + QString(pasted).replace(u'\r', u'\n'));
            // A field holding a line of tens of thousands of characters wraps
            // it anywhere rather than laying its word out whole.
            QCOMPARE(field->wordWrapMode() == QTextOption::WrapAnywhere, QTest::currentDataTag() != QByteArray("short lines"));
        } else {
            // The field must hold the draft alone while the question is open; the pasted text
            // reaches only the attachment, and there in full.
            QVERIFY(box && box->isVisible());
            QCOMPARE(box->title().replace(QChar::Nbsp, u' '), question);
            QCOMPARE(input->text(), draft);
            if (QTest::currentDataTag() == QByteArray("one line of 150 KB"))
                QVERIFY(!test::saveScreenshots(box, u"long-line-paste-question"_qs).isEmpty());
            box->button(u"Attach as File"_qs)->click();
            f.settle();
            QCOMPARE(f.viewModel->attachments()->mentionedFiles().size(), 1);
            QVERIFY(f.viewModel->attachments()->mentionedFiles().constFirst().content == pasted);
        }
        QGuiApplication::clipboard()->clear();
    }

    // With nothing to summarize no request may be sent, and the cleared limit flag shows that a
    // new chat was started all the same.
    void summarizingAnEmptyChatStartsANewOneWithoutARequest()
    {
        AreaFixture f;
        f.viewModel->setIsContextLimitReached(true);
        f.area.summary->summarize();
        f.settle();
        QVERIFY(f.summaryRequests.isEmpty());
        QVERIFY(!f.viewModel->isContextLimitReached());
    }
};

} // namespace chat_input_area_test

// The moc output is included at the end because the Q_OBJECT class is defined in this source file
// and the generated code needs its full definition.
TANDRO_TEST_GUI_MAIN(chat_input_area_test::ChatInputAreaTest)
#include "tst_chat_input_area.moc"
