// Tests of the chat's popovers: checkpoint form, token ring, history list, menus and target picker.
#include "apply/GitService.h"
#include "chat/ChatTestRepository.h"
#include "chat/ChatViewModel.h"
#include "store/CheckpointRepository.h"
#include "support/ChatFixture.h"
#include "support/StoreFolderFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "ui/chat/ChatPanels.h"
#include "ui/chat/ChatHistoryPopover.h"
#include "ui/common/LazyRowColumn.h"
#include "ui/chat/ChatTokenRing.h"
#include "ui/chat/ChatWindowDoubles.h"
#include "ui/chat/CheckpointsDialog.h"
#include "ui/chat/AddContextMenu.h"
#include "ui/chat/TargetPicker.h"
#include "ui/common/Popover.h"
#include "ui/common/PopoverKit.h"
#include "ui/common/Screenshot.h"
#include "ui/common/Toolkit.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QtMath>

#include <qcoro/qcorosignal.h>

namespace chat_popovers_test {

using namespace tandro;
using namespace tandro::ui;

namespace {

// Drives each popover as a widget of its own against a fake chat and checks what it shows, what it
// changes in the chat and when it goes away. A view model and its panels are made for each test;
// popovers read their data from the model or from a list they are given, while the open or closed
// state is kept in the panels. Slow actions are held back by a gate, so a test can act while they
// run. Changes are often delivered through the event loop, so checks after them process events or
// wait for a condition first.
void settlePopovers()
{
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
}

// Releases the calls of the checkpoint actions when the test says so.
class CheckpointGate final : public QObject {
    Q_OBJECT
public:
    // Resumes everything waiting at this moment. The signal is not remembered, so a call that
    // starts waiting afterwards needs another open().
    void open() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

// Holds just a pointer to the gate, which therefore has to outlive the wait; the tests declare the
// gate before the dialog for that reason.
QCoro::Task<void> waitForOpening(CheckpointGate *gate)
{
    co_await qCoro(gate, &CheckpointGate::opened);
}

ChatCheckpoint checkpoint(const QString &name, const QString &description = {})
{
    ChatCheckpoint c;
    // Each call makes a new id, so two checkpoints of the same name are still different ones to
    // Restore and Delete.
    c.id = QUuid::createUuid();
    c.name = name;
    c.description = description;
    // A fixed date keeps the rendered text the same from run to run.
    c.date = QDateTime(QDate(2026, 3, 4), QTime(9, 30));
    c.branch = u"feature/login"_qs;
    c.commitHash = u"0123abc"_qs;
    return c;
}

ChatSession session(const QString &title, int messages)
{
    ChatSession s;
    s.id = QUuid::createUuid();
    s.title = title;
    for (int i = 0; i < messages; ++i) {
        ChatMessage message;
        message.id = QUuid::createUuid();
        // The user and the assistant take turns, the user first: with 3 messages, 0 and 2 are the
        // user's and 1 is the answer.
        message.isFromUser = i % 2 == 0;
        message.content = {MessageContent::text(QStringLiteral("Message %1").arg(i))};
        s.messages.append(message);
    }
    s.lastMessageAt = QDateTime(QDate(2026, 3, 4), QTime(9, 30));
    return s;
}

// What the history lists of such a chat.
ChatSummary summary(const QString &title, int messages)
{
    return ChatSummary::of(session(title, messages));
}

// Shows a popover card as a plain widget so it can be rendered.
template <typename Card>
void asWidget(Card &card)
{
    // Dropping the popup window type makes the card an ordinary widget. It is then sized by hand,
    // since no popup call does that for it here.
    card.setWindowFlags(Qt::Widget);
    card.adjustSize();
}

} // namespace

// m_chat lives as long as the test object and is shared by all its test functions, while the view
// model and panels are replaced before each one.
class ChatPopoversTest : public QObject {
    Q_OBJECT

    test::ChatFixture m_chat;
    std::unique_ptr<ChatViewModel> m_model;
    // The panels the chat's window would own.
    std::unique_ptr<ChatPanels> m_panels;

private Q_SLOTS:
    void init()
    {
        m_model = m_chat.make();
        // The panels refer to the model, so they are made after it. The tests reach them through
        // ChatPanels::of() with the model, not through this member.
        m_panels = std::make_unique<ChatPanels>(*m_model);
    }
    void cleanup()
    {
        // Reverse order of init(): the panels go while the model they refer to still exists.
        m_panels.reset();
        m_model.reset();
        // The theme is shared by the whole process, and the opacity test leaves it on dark;
        // without this the tests after it would start in that appearance.
        Theme::instance().setPreference(AppearancePreference::system);
    }

    // ---- checkpoints ----

    void checkpointFormRule_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty") << QString() << false;
        // The name is not trimmed: three spaces count as a name and enable Create. Only the truly
        // empty one keeps it disabled.
        QTest::newRow("blanks") << u"   "_qs << true;
        QTest::newRow("name") << u"Before refactoring"_qs << true;
    }
    void checkpointFormRule()
    {
        QFETCH(QString, name);
        QFETCH(bool, enabled);
        int creates = 0;
        CheckpointsDialogView::Actions actions;
        // The actions capture locals by reference, so the counter and the actions are declared
        // before the dialog and outlive it.
        actions.onCreate = [&creates]() {
            ++creates;
            return test::readyTask();
        };
        CheckpointsDialogView dialog(*m_model, actions);
        dialog.show();
        QVERIFY(!dialog.form()->isVisible());
        QVERIFY(dialog.emptyState()->isVisible());
        QTest::mouseClick(dialog.formToggle(), Qt::LeftButton);
        QVERIFY(ChatPanels::of(*m_model).showCreateCheckpoint());
        QVERIFY(dialog.form()->isVisible());
        QVERIFY(!dialog.emptyState()->isVisible()); // the list area stays blank
        // An empty name types nothing, so that row checks the form as it looks when just opened.
        QTest::keyClicks(dialog.nameField(), name);
        QCOMPARE(m_model->checkpoints()->name(), name);
        QCOMPARE(dialog.createButton()->isEnabled(), enabled);
        // Both sides are yes or no: the accent fill has to be there exactly when the button is
        // enabled.
        QCOMPARE(dialog.createButton()->fill() == ComponentColors::accent, enabled);
        QTest::mouseClick(dialog.createButton(), Qt::LeftButton);
        settlePopovers();
        // The click is sent in every row. A disabled button ignores it, so the empty name expects
        // 0 calls and the other two expect 1.
        QCOMPARE(creates, enabled ? 1 : 0);
    }

    // The form is opened through the panels here, without the toggle. Cancel has to clear the text
    // in two places, the model's name and description and the field itself, or the old name would
    // come back with the next form.
    void cancelClosesTheFormAndEmptiesIt()
    {
        CheckpointsDialogView dialog(*m_model, CheckpointsDialogView::Actions{});
        dialog.show();
        ChatPanels::of(*m_model).setShowCreateCheckpoint(true);
        QTest::keyClicks(dialog.nameField(), u"Working"_qs);
        QTest::keyClicks(dialog.descriptionField(), u"All green"_qs);
        QCOMPARE(m_model->checkpoints()->description(), u"All green"_qs);
        QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
        QVERIFY(!ChatPanels::of(*m_model).showCreateCheckpoint());
        QVERIFY(m_model->checkpoints()->name().isEmpty());
        QVERIFY(m_model->checkpoints()->description().isEmpty());
        QVERIFY(dialog.nameField()->text().isEmpty());
    }

    // Closing the popover while its Create runs (git is asked for the branch
    // and commit) leaves the work to finish on its own: nothing of the closed
    // dialog or its actions is read after they are gone.
    void closingWhileCreateRunsLeavesTheWorkIntact()
    {
        test::ChatTestRepository repository;
        // The repository needs a commit, so that git has a branch and a commit hash to report for
        // the checkpoint.
        repository.write(u"A.swift"_qs, "v1\n");
        repository.commitAll(u"v1"_qs);
        test::StoreFolderFixture store;
        CodeContext context;
        context.projectPath = repository.path();
        m_chat.observer->context = context;
        // This test builds a model of its own with a real git service and a store, because the
        // work has to take real time and leave a result that can be counted.
        ChatServices services = m_chat.services();
        services.gitService = std::make_shared<GitService>();
        services.checkpointRepository = std::make_shared<CheckpointSwiftDataRepository>(store.context(), m_chat.clock);
        ChatViewModel model(std::move(services));
        ChatPanels panels(model);
        test::ChatFixture::settle();
        model.checkpoints()->setName(u"Before refactoring"_qs);

        auto dialog = std::make_unique<CheckpointsDialogView>(model);
        dialog->show();
        // Waiting here keeps the load apart from the Create: after the click, the Create is the
        // work still under way.
        QVERIFY(test::spinUntilSpawnedTasksEnd()); // the load on showing
        QTest::mouseClick(dialog->createButton(), Qt::LeftButton);
        // Proves the work is still running when the dialog is destroyed on the next line; had it
        // already ended, the test would show nothing.
        QVERIFY(dialog->isCreating());
        dialog.reset();
        QVERIFY(test::spinUntilSpawnedTasksEnd());
        // One saved checkpoint with the name typed before closing shows that the work read what it
        // needed and was not cancelled with the dialog.
        QCOMPARE(model.checkpoints()->checkpoints().size(), 1);
        QCOMPARE(model.checkpoints()->checkpoints().first().name, u"Before refactoring"_qs);
    }

    // Create, restore and delete each run once at a time; the dialog loads
    // on showing; rows follow the list.
    void actionsRunOnceAtATime()
    {
        CheckpointGate gate;
        int creates = 0, loads = 0;
        QList<QUuid> restores, deletes;
        CheckpointsDialogView::Actions actions;
        // A plain lambda that counts at once and returns the task of a free coroutine. If the
        // lambda were itself the coroutine, its captures would live in the lambda object and could
        // be gone when the wait ends.
        actions.onCreate = [&]() {
            ++creates;
            return waitForOpening(&gate);
        };
        actions.onRestore = [&](QUuid id) {
            restores.append(id);
            return waitForOpening(&gate);
        };
        actions.onDelete = [&](QUuid id) {
            deletes.append(id);
            return waitForOpening(&gate);
        };
        actions.onLoad = [&]() {
            ++loads;
            return test::readyTask();
        };
        // The text is long enough to need a third line, so the count of two lines checked below
        // comes from the cut and not from a short text.
        const ChatCheckpoint first = checkpoint(u"First"_qs, u"Line one of a description that is long enough to wrap "
                                                              "over more than two lines in the narrow dialog, and then "
                                                              "some more words so that it surely needs a third line."_qs);
        const ChatCheckpoint second = checkpoint(u"Second"_qs);
        m_model->checkpoints()->setCheckpoints({first, second});
        auto dialog = std::make_unique<CheckpointsDialogView>(*m_model, actions);
        dialog->show();
        settlePopovers();
        QCOMPARE(loads, 1);
        QCOMPARE(dialog->rows().size(), 2);
        // Only a non-empty description is shown, cut to two lines.
        auto *description = dialog->rows()[0]->findChild<TextLabel *>(u"checkpointDescription"_qs);
        QVERIFY(description);
        QCOMPARE(description->lineCount(), 2);
        QVERIFY(!dialog->rows()[1]->findChild<TextLabel *>(u"checkpointDescription"_qs));

        QAbstractButton *restore = CheckpointsDialogView::restoreButton(dialog->rows()[0]);
        QTest::mouseClick(restore, Qt::LeftButton);
        // The second click comes while the first call still waits at the gate, so it has to be
        // dropped: the list holds one id, not two.
        QTest::mouseClick(restore, Qt::LeftButton);
        QCOMPARE(restores, QList<QUuid>{first.id});
        QVERIFY(!restore->isEnabled());
        // Another row is used on purpose: a Restore under way on the first row does not keep
        // Delete on the second from starting.
        QAbstractButton *remove = CheckpointsDialogView::deleteButton(dialog->rows()[1]);
        QTest::mouseClick(remove, Qt::LeftButton);
        QTest::mouseClick(remove, Qt::LeftButton);
        QCOMPARE(deletes, QList<QUuid>{second.id});

        // Create is enabled only with a name, and its form has to be open to be clicked, so both
        // are set before the two clicks.
        ChatPanels::of(*m_model).setShowCreateCheckpoint(true);
        m_model->checkpoints()->setName(u"Third"_qs);
        QTest::mouseClick(dialog->createButton(), Qt::LeftButton);
        QTest::mouseClick(dialog->createButton(), Qt::LeftButton);
        QCOMPARE(creates, 1);
        QVERIFY(!dialog->createButton()->isEnabled());

        // One opening ends the three waiting calls together: the Restore, the Delete and the
        // Create. The buttons are checked after it, as each comes back only when its own call has
        // ended.
        gate.open();
        settlePopovers();
        QVERIFY(dialog->createButton()->isEnabled());
        QVERIFY(CheckpointsDialogView::restoreButton(dialog->rows()[0])->isEnabled());
        // The view model removes a deleted checkpoint: its row goes.
        m_model->checkpoints()->setCheckpoints({first});
        settlePopovers();
        QCOMPARE(dialog->rows().size(), 1);

        // A call that ends after the dialog is gone touches nothing.
        QTest::mouseClick(CheckpointsDialogView::restoreButton(dialog->rows()[0]), Qt::LeftButton);
        // The Restore just clicked is waiting at the gate when the dialog goes. Opening the gate
        // then resumes it with no dialog left, and the test passes if that does no harm.
        dialog.reset();
        gate.open();
        settlePopovers();
    }

    // From the keyboard: New puts the keys in the name (a Space typed there
    // is the name's, not the toggle's), Return creates once there is a name,
    // and a popover opened on the open form starts in its name too.
    void theCheckpointFormTakesTheKeys()
    {
        QStringList created;
        CheckpointsDialogView::Actions actions;
        actions.onCreate = [&created, this]() {
            // Stores the name as it is at the moment of the call, so the test sees both how often
            // Create ran and with what text.
            created << m_model->checkpoints()->name();
            return test::readyTask();
        };
        QWidget anchor;
        anchor.show();
        auto card = std::make_unique<PopoverCard>();
        // The card is the dialog's parent and deletes it, so the test keeps a plain pointer to the
        // dialog and owns just the card.
        auto *dialog = new CheckpointsDialogView(*m_model, actions, card.get());
        card->stack()->addWidget(dialog);
        card->popup(&anchor);
        // The focus checks below need a window that is really on screen, so the test waits for it.
        QVERIFY(QTest::qWaitForWindowExposed(card.get()));
        QCOMPARE(card->focusWidget(), dialog->formToggle());

        QTest::keyClick(dialog->formToggle(), Qt::Key_Space);
        QVERIFY(ChatPanels::of(*m_model).showCreateCheckpoint());
        // The focus may reach the name a little after the form opens, hence a check that retries.
        QTRY_COMPARE(card->focusWidget(), dialog->nameField());
        // Return on an empty name creates nothing, the same rule that keeps the button disabled.
        QTest::keyClick(card->focusWidget(), Qt::Key_Return);
        settlePopovers();
        QCOMPARE(created, QStringList());
        QTest::keyClicks(card->focusWidget(), u"Before refactoring"_qs);
        QCOMPARE(m_model->checkpoints()->name(), u"Before refactoring"_qs);
        // The name typed has a space in it. Had that key gone to the toggle, the form would have
        // closed here.
        QVERIFY(ChatPanels::of(*m_model).showCreateCheckpoint());
        QTest::keyClick(card->focusWidget(), Qt::Key_Return);
        settlePopovers();
        QCOMPARE(created, QStringList{u"Before refactoring"_qs});

        card->close();
        // Closing only hides this card, so the same dialog comes back with its form still open,
        // and this time the focus starts in the name instead of on the toggle.
        card->popup(&anchor);
        QCOMPARE(card->focusWidget(), dialog->nameField());
    }

    // A Restore pressed from the keyboard leaves the keys on the list, not
    // on the row's Delete.
    void afterRestoreTheListHasTheKeys()
    {
        CheckpointGate gate;
        QList<QUuid> restores;
        CheckpointsDialogView::Actions actions;
        actions.onRestore = [&](QUuid id) {
            restores.append(id);
            return waitForOpening(&gate);
        };
        const ChatCheckpoint first = checkpoint(u"First"_qs);
        m_model->checkpoints()->setCheckpoints({first, checkpoint(u"Second"_qs)});
        QWidget anchor;
        anchor.show();
        auto card = std::make_unique<PopoverCard>();
        auto *dialog = new CheckpointsDialogView(*m_model, actions, card.get());
        card->stack()->addWidget(dialog);
        card->popup(&anchor);
        QVERIFY(QTest::qWaitForWindowExposed(card.get()));
        QAbstractButton *restore = CheckpointsDialogView::restoreButton(dialog->rows()[0]);
        restore->setFocus(Qt::TabFocusReason);
        QTest::keyClick(restore, Qt::Key_Space);
        QCOMPARE(restores, QList<QUuid>{first.id});
        // The pressed button is disabled while its call runs, and Qt moves the focus off a
        // disabled widget to the next one in Tab order. The list has to take it, or a second Space
        // could land on Delete.
        QCOMPARE(card->focusWidget(), dialog->list());
        gate.open();
        settlePopovers();
        // The end of the call enables the button again but must not pull the focus back to it or
        // on to another one.
        QCOMPARE(card->focusWidget(), dialog->list());
    }

    // Popover cards are opaque: nothing under them reads through.
    void popoverCardsAreOpaque()
    {
        m_model->checkpoints()->setCheckpoints({checkpoint(u"Before refactoring"_qs, u"Login flow works"_qs)});
        PopoverCard card;
        card.stack()->addWidget(new CheckpointsDialogView(*m_model, CheckpointsDialogView::Actions{}, &card));
        asWidget(card);
        for (const auto preference : {AppearancePreference::light, AppearancePreference::dark}) {
            Theme::instance().setPreference(preference);
            QImage image(card.size(), QImage::Format_ARGB32_Premultiplied);
            // The image starts fully transparent, so a pixel the card does not paint keeps alpha
            // 0, and 255 shows that the card covered it.
            image.fill(Qt::transparent);
            // Leaving out the window background flag means the card's own painting has to fill the
            // area; a background added by Qt would hide a gap.
            card.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            // The rounded corners are see-through by design, so the sampled points lie one radius
            // inside the edges. Rounding up keeps them clear of the curve: a radius of 9.5 gives
            // 10.
            const int radius = qCeil(card.cornerRadius());
            for (const QPoint at : {QPoint(radius, radius), image.rect().center(),
                                    QPoint(image.width() - 1 - radius, image.height() - 1 - radius)})
                QCOMPARE(qAlpha(image.pixel(at)), 255);
        }
        QCOMPARE(test::saveScreenshots(&card, u"checkpoints_card"_qs).size(), test::screenshotsPerView());
    }

    // One button both opens and closes the form, and its accessible name has to tell which it will
    // do next: "New" while the form is closed, "Close" while it is open.
    void checkpointToggleLabel()
    {
        CheckpointsDialogView dialog(*m_model, CheckpointsDialogView::Actions{});
        dialog.show();
        QCOMPARE(dialog.formToggle()->accessibleName(), u"New"_qs);
        QTest::mouseClick(dialog.formToggle(), Qt::LeftButton);
        QCOMPARE(dialog.formToggle()->accessibleName(), u"Close"_qs);
        QTest::mouseClick(dialog.formToggle(), Qt::LeftButton);
        QVERIFY(!ChatPanels::of(*m_model).showCreateCheckpoint());
    }

    // ---- token ring ----

    // The ring follows the chat: tracked once the context has a size, empty
    // while the chat has no messages, credits as the backend sent them.
    void tokenRingFollowsTheChat()
    {
        QWidget footer;
        // The footer is the ring's parent and owns it. The ring is not told to refresh anywhere
        // below; each new value has to reach it from the model.
        CircularTokenIndicator *ring = makeChatTokenIndicator(*m_model, {}, &footer);
        QVERIFY(!ring->stats().hasStats);
        QVERIFY(ring->stats().isEmptyChat);
        QCOMPARE(ring->stats().tokenLimit, qint64(150000));
        // A single message, even one without content, ends the empty state.
        m_model->setChatMessages({ChatMessage{}});
        m_model->setCurrentContextSize(120000);
        m_model->setLastCreditUsage(CreditUsage{u"0.35"_qs, {}, {}, {}, {}});
        QVERIFY(ring->stats().hasStats);
        QVERIFY(!ring->stats().isEmptyChat);
        QCOMPARE(ring->stats().creditDeducted, std::optional<QString>(u"0.35"_qs));
        // 120000 of 150000 tokens is 80 percent, which already has the error colour.
        QVERIFY(ring->progressColor() == ComponentColors::error);
    }

    // ---- history ----

    void historyDetailLine_data()
    {
        QTest::addColumn<int>("messages");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("none") << 0 << u"0 messages • "_qs;
        QTest::newRow("one stays plural") << 1 << u"1 messages • "_qs;
        QTest::newRow("many") << 12 << u"12 messages • "_qs;
    }
    void historyDetailLine()
    {
        QFETCH(int, messages);
        QFETCH(QString, prefix);
        const ChatSession s = session(u"T"_qs, messages);
        // The expected date goes through the same formatting helper, so the check does not depend
        // on the system's date format. Only the count before it is spelled out, "1 messages"
        // included.
        QCOMPARE(ChatHistoryPopover::detailLine(ChatSummary::of(s)), prefix + shortDateTimeText(s.lastMessageAt));
    }

    // The two chats have 1 and 3 messages, so the number of messages loaded tells which one was
    // opened. The flag in the panels drops as soon as the popover closes, while the messages and
    // the deletion of the popover may come later and are waited for.
    void historyRowOpensTheChatThenCloses()
    {
        QWidget anchor;
        anchor.show();
        const ChatSession first = session(u"First chat"_qs, 1);
        const ChatSession chosen = session(u"Second chat"_qs, 3);
        // The list holds what it shows; the messages are read from the store when the chat opens.
        m_chat.chatRepository->saved = {first, chosen};
        m_model->sessions()->setHistory({ChatSummary::of(first), ChatSummary::of(chosen)});
        ChatHistoryPopover *popover = ChatHistoryPopover::presentChatHistory(*m_model, &anchor);
        QVERIFY(ChatPanels::of(*m_model).showChatHistory());
        QCOMPARE(popover->size(), QSize(320, 400));
        QPointer<ChatHistoryPopover> alive(popover);
        // Clicks near the row's corner, away from its text, because the whole row has to react.
        QTest::mouseClick(popover->rows().at(1), Qt::LeftButton, {}, QPoint(3, 3));
        QTRY_COMPARE(m_model->chatMessages().size(), 3);
        QCOMPARE(m_model->chatMessages(), chosen.messages);
        QVERIFY(!ChatPanels::of(*m_model).showChatHistory());
        QTRY_VERIFY(!alive);

        ChatHistoryPopover empty({}, {});
        QVERIFY(empty.emptyState());
        QVERIFY(empty.rows().isEmpty());
    }

    // Twenty thousand chats: only the rows near the view exist, scrolling to
    // the end builds the last chat's row in its place, and a new history
    // (an answer ended while the list is open) makes only those rows again.
    void historyBuildsOnlyTheRowsNearTheView()
    {
        QList<ChatSummary> history;
        for (int i = 0; i < 20000; ++i)
            history.append(summary(QStringLiteral("Chat %1").arg(i), 0));
        ChatHistoryPopover popover(history, {});
        popover.show();
        const QList<QAbstractButton *> first = popover.rows();
        // The lower bound shows that the view is filled, the upper one that the rest of the 20000
        // rows was not built.
        QVERIFY2(first.size() >= 5 && first.size() < 40, qPrintable(QString::number(first.size())));
        QCOMPARE(first.at(0)->accessibleName(), u"Chat 0"_qs);
        QVERIFY(first.at(1)->geometry().top() > first.at(0)->geometry().bottom());

        // Rows count from 0, so 19999 is the last of the 20000.
        popover.column()->ensureRowVisible(19999);
        const QList<QAbstractButton *> last = popover.rows();
        QVERIFY(last.size() < 40);
        QCOMPARE(last.last()->accessibleName(), u"Chat 19999"_qs);
        QVERIFY(last.last()->isVisibleTo(&popover));

        history.prepend(summary(u"Just ended"_qs, 2));
        popover.setChatHistory(history);
        // With one chat put in front, "Chat 19999" moves from index 19999 to 20000. The list was
        // at its end and has to stay there, so that chat is still the last row built.
        QCOMPARE(popover.column()->count(), 20001);
        QVERIFY(popover.rows().size() < 40);
        QCOMPARE(popover.rows().last()->accessibleName(), u"Chat 19999"_qs);
    }

    // An answer's save lists its chat first again while the list is open with
    // the keyboard in it. Hiding the focused row must not hand the focus down
    // the Tab order (each row scrolled into view and the rows past it built,
    // through the whole list): an update makes about the rows near the view,
    // the focus stays with its chat (else the row in its place, else the
    // card), and the arrow keys go on from there.
    void historyUpdateKeepsTheFocusOnItsChat_data()
    {
        QTest::addColumn<int>("focused");
        QTest::addColumn<int>("moved");   // the chat listed first again; -1: none
        QTest::addColumn<int>("removed"); // the chat deleted; -1: none
        QTest::addColumn<QString>("focusAfter"); // empty: the card
        QTest::addColumn<QString>("belowAfter"); // the next row with Down
        QTest::newRow("a chat below it goes to the top") << 2 << 10 << -1 << u"Chat 2"_qs << u"Chat 3"_qs;
        // With Chat 3 moved up the order is 3, 0, 1, 2, 4 and so on. Chat 12 stays at index 12,
        // because one row left from above it and one came in at the top.
        QTest::newRow("a chat above it goes to the top") << 12 << 3 << -1 << u"Chat 12"_qs << u"Chat 13"_qs;
        // Chat 5 becomes the first row and the focus goes with it. The order is then 5, 0, 1, so
        // Down reaches Chat 0.
        QTest::newRow("its own chat goes to the top") << 5 << 5 << -1 << u"Chat 5"_qs << u"Chat 0"_qs;
        QTest::newRow("from the end to the top") << 2999 << 2999 << -1 << u"Chat 2999"_qs << u"Chat 0"_qs;
        // With Chat 4 gone, index 4 holds Chat 5, which takes the focus, and Down goes on to Chat
        // 6.
        QTest::newRow("its chat deleted") << 4 << -1 << 4 << u"Chat 5"_qs << u"Chat 6"_qs;
        // No row is left at index 2999, so the new last one, 2998, takes the focus. Down has
        // nowhere to go from there and stays.
        QTest::newRow("the last chat deleted") << 2999 << -1 << 2999 << u"Chat 2998"_qs << u"Chat 2998"_qs;
        // The -2 in the removed column stands for clearing the whole list; the empty name then
        // means that the card itself has the focus.
        QTest::newRow("every chat deleted") << 1 << -1 << -2 << QString() << QString();
    }
    void historyUpdateKeepsTheFocusOnItsChat()
    {
        QFETCH(int, focused);
        QFETCH(int, moved);
        QFETCH(int, removed);
        QFETCH(QString, focusAfter);
        QFETCH(QString, belowAfter);
        QList<ChatSummary> history;
        for (int i = 0; i < 3000; ++i)
            history.append(summary(QStringLiteral("Chat %1").arg(i), 0));
        QWidget host;
        host.resize(400, 300);
        auto *opener = new QPushButton(u"Chat History"_qs, &host);
        host.show();
        host.activateWindow();
        // The application has a focus widget only while one of its windows is active, so every
        // check below depends on this wait.
        QVERIFY(QTest::qWaitForWindowActive(&host));
        auto *popover = new ChatHistoryPopover(history, {}, &host);
        popover->popup(opener);
        QTRY_COMPARE(QApplication::focusWidget()->accessibleName(), u"Chat 0"_qs);
        popover->column()->focusRow(focused);
        QCOMPARE(QApplication::focusWidget()->accessibleName(), history.at(focused).title);

        if (moved >= 0)
            history.move(moved, 0);
        if (removed >= 0)
            history.removeAt(removed);
        if (removed == -2)
            history.clear();
        // Counted after the focused row was scrolled to and built, so the difference holds just
        // what the update itself makes.
        const int builtBefore = popover->column()->rowsBuilt();
        popover->setChatHistory(history);
        settlePopovers();
        const int built = popover->column()->rowsBuilt() - builtBefore;
        // The events were processed before this count, so rows built later as a result of a focus
        // change are included. Running through the list would give a number near 3000.
        QVERIFY2(built < 60, qPrintable(QString::number(built)));

        QWidget *focus = QApplication::focusWidget();
        if (focusAfter.isEmpty()) {
            QCOMPARE(focus, static_cast<QWidget *>(popover));
            QVERIFY(popover->emptyState());
            return;
        }
        QVERIFY(focus);
        QCOMPARE(focus->accessibleName(), focusAfter);
        QVERIFY(focus->isVisibleTo(popover));
        // isVisibleTo() is true for a row scrolled out of sight as well. Mapping the row into the
        // widget that holds the column shows that it lies fully inside the visible part.
        const QRect shown(focus->mapTo(popover->column()->parentWidget(), QPoint(0, 0)), focus->size());
        QVERIFY(popover->column()->parentWidget()->rect().contains(shown));
        QTest::keyClick(focus, Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget()->accessibleName(), belowAfter);
    }

    // ---- add-context menu ----

    void menuEntriesRunOnceThenClose()
    {
        QWidget anchor;
        anchor.show();
        QList<int> runs{0, 0};
        QList<SearchOption> entries(2);
        entries[0].title = u"Files & Folders"_qs;
        entries[0].icon = u"folder.fill"_qs;
        // Each entry counts in its own slot of runs, so the result tells which entry ran and how
        // often.
        entries[0].action = [&runs] { ++runs[0]; };
        entries[1].title = u"Apple Developer Documentation"_qs;
        entries[1].icon = u"applelogo"_qs;
        entries[1].action = [&runs] { ++runs[1]; };
        QString typed;
        auto *menu = new SearchContextMenuView(QString(), [&typed](const QString &text) { typed = text; }, entries, &anchor);
        // The menu deletes itself once closed, so afterwards the test looks only at the guarded
        // pointer, which turns null by then.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<SearchContextMenuView> alive(menu);
        menu->popup(&anchor);
        // The text matches neither title. The menu passes it to its callback and leaves the choice
        // of entries to the owner.
        QTest::keyClicks(menu->searchField()->field(), u"zzz"_qs);
        QCOMPARE(typed, u"zzz"_qs);
        QCOMPARE(menu->entries().size(), 2); // never filtered
        QVERIFY(menu->searchField()->clearButton()->isVisible());
        // Clearing has to report the empty text through the same callback, or the owner would go
        // on searching for "zzz".
        QTest::mouseClick(menu->searchField()->clearButton(), Qt::LeftButton);
        QVERIFY(typed.isEmpty());
        QVERIFY(!menu->searchField()->clearButton()->isVisible());
        // The far edge of the padded entry counts as the entry.
        QAbstractButton *second = menu->entries().at(1);
        QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(second->width() - 2, second->height() - 2));
        QCOMPARE(runs, (QList<int>{0, 1}));
        QTRY_VERIFY(!alive);
    }

    // ---- target picker ----

    void targetPickerFollowsTheObserver_data()
    {
        QTest::addColumn<bool>("hasContext");
        QTest::addColumn<QString>("target"); // "-": no target name
        QTest::addColumn<bool>("row");
        QTest::newRow("no context") << false << u"-"_qs << false;
        QTest::newRow("no target name") << true << u"-"_qs << false;
        // A name that is empty still counts as a name and gets a row; only a missing one leaves
        // the empty state. The table writes "missing" as "-" to keep the two apart.
        QTest::newRow("empty name") << true << QString() << true;
        QTest::newRow("name") << true << u"ContentView.swift"_qs << true;
    }
    void targetPickerFollowsTheObserver()
    {
        QFETCH(bool, hasContext);
        QFETCH(QString, target);
        QFETCH(bool, row);
        test::FakeChatWindowObserver observer;
        TargetPickerPopover picker(observer);
        QVERIFY(picker.emptyState());
        if (hasContext) {
            CodeContext context;
            if (target != u"-"_qs)
                context.targetName = target;
            observer.context = context;
        }
        // Setting the observer's context announces nothing by itself, so the test sends the signal
        // that the picker listens to, also in the case without a context.
        Q_EMIT observer.currentContextChanged();
        QCOMPARE(picker.targetRow() != nullptr, row);
        // The row and the empty state exclude each other: exactly one of them exists after each
        // update.
        QCOMPARE(picker.emptyState() != nullptr, !row);
        QCOMPARE(picker.size(), QSize(320, 300));
    }

    // Clicking the row closes the picker: the flag in the panels is cleared within the click,
    // while the object is deleted later, so only the deletion is waited for. The very long name
    // must not push the row out of shape or keep its corner from taking the click.
    void targetRowClosesThePicker()
    {
        QWidget anchor;
        anchor.show();
        test::FakeChatWindowObserver observer;
        CodeContext context;
        context.targetName = u"A very long file name that will never fit in the narrow popover row.swift"_qs;
        observer.context = context;
        TargetPickerPopover *picker = TargetPickerPopover::presentTargetPicker(*m_model, observer, &anchor);
        QVERIFY(ChatPanels::of(*m_model).showTargetPicker());
        QPointer<TargetPickerPopover> alive(picker);
        QTest::mouseClick(picker->targetRow(), Qt::LeftButton, {}, QPoint(2, 2));
        QVERIFY(!ChatPanels::of(*m_model).showTargetPicker());
        QTRY_VERIFY(!alive);
    }

    void screenshots()
    {
        m_model->checkpoints()->setCheckpoints({checkpoint(u"Before refactoring"_qs, u"Login flow works end to end"_qs),
                                 checkpoint(u"Working version"_qs)});
        CheckpointsDialogView list(*m_model, CheckpointsDialogView::Actions{});
        list.adjustSize();
        QCOMPARE(test::saveScreenshots(&list, u"checkpoints"_qs).size(), test::screenshotsPerView());
        ChatPanels::of(*m_model).setShowCreateCheckpoint(true);
        m_model->checkpoints()->setName(u"Before refactoring"_qs);
        // The open form changes the height the dialog needs, so it is sized again before the
        // second picture.
        list.adjustSize();
        QCOMPARE(test::saveScreenshots(&list, u"checkpoints_form"_qs).size(), test::screenshotsPerView());

        ChatHistoryPopover history({summary(u"Fix the login screen layout on small devices and in landscape"_qs, 1),
                                    summary(u"Add a settings page"_qs, 14)},
                                   {});
        asWidget(history);
        QCOMPARE(test::saveScreenshots(&history, u"chat_history"_qs).size(), test::screenshotsPerView());
        // An answer's save lists its chat first again while the list is open.
        ChatSummary answered = summary(u"Add a settings page"_qs, 16);
        // The save time differs from the fixed 9:30 of the other chats, so the picture shows the
        // answered chat with its new time at the top.
        answered.lastMessageAt = QDateTime(QDate(2026, 3, 4), QTime(10, 5));
        history.setChatHistory({answered, summary(u"Fix the login screen layout on small devices and in landscape"_qs, 1),
                                summary(u"Write the release notes"_qs, 3)});
        history.adjustSize();
        QCOMPARE(test::saveScreenshots(&history, u"chat_history_updated"_qs).size(), test::screenshotsPerView());
        ChatHistoryPopover noHistory({}, {});
        asWidget(noHistory);
        QCOMPARE(test::saveScreenshots(&noHistory, u"chat_history_empty"_qs).size(), test::screenshotsPerView());

        QList<SearchOption> entries(2);
        entries[0].title = u"Files & Folders"_qs;
        entries[0].icon = u"folder.fill"_qs;
        entries[1].title = u"Apple Developer Documentation"_qs;
        entries[1].icon = u"applelogo"_qs;
        SearchContextMenuView menu(QString(), {}, entries);
        // Only the first entry is given an accent icon, so one picture shows both looks. The id is
        // read from the entry, as it is not set here.
        menu.setAccentIcons({entries[0].id});
        asWidget(menu);
        QCOMPARE(test::saveScreenshots(&menu, u"add_context_menu"_qs).size(), test::screenshotsPerView());

        test::FakeChatWindowObserver observer;
        TargetPickerPopover empty(observer);
        asWidget(empty);
        QCOMPARE(test::saveScreenshots(&empty, u"target_picker_empty"_qs).size(), test::screenshotsPerView());
        CodeContext context;
        context.targetName = u"ContentView.swift"_qs;
        observer.context = context;
        // The same picker is used for both pictures: after this signal its empty state has given
        // way to the row of the target.
        Q_EMIT observer.currentContextChanged();
        QCOMPARE(test::saveScreenshots(&empty, u"target_picker"_qs).size(), test::screenshotsPerView());
    }
};

} // namespace chat_popovers_test

TANDRO_TEST_GUI_MAIN(chat_popovers_test::ChatPopoversTest)
#include "tst_chat_popovers.moc"
