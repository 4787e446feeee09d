// The small screen's window for assistive technology and the window system:
// assistive technology reads names, roles and states; the window, the
// signed-in chat and the settings sheet stay inside the available area; the
// frameless window's header and edges ask the window system to move and
// resize it.
#include "app/SmallScreenWindow.h"

#include "model/ChangeSet.h"
#include "ui/chat/AddContextMenu.h"
#include "ui/chat/ChatFooterView.h"
#include "ui/chat/CodeChangesSummaryView.h"
#include "ui/chat/GitCommitDialog.h"
#include "ui/chat/ThinkingView.h"
#include "ui/common/Accessible.h"
#include "ui/common/FocusChain.h"
#include "ui/models/SettingsNavigation.h"
#include "ui/settings/SettingsView.h"
#include "ui/common/CodeFileDetailButton.h"
#include "ui/settings/ShortcutSettings.h"
#include "ui/settings/ShortcutsView.h"

#include <QKeySequenceEdit>
#include <QScopeGuard>
#include <QPlainTextEdit>

using namespace tandro;

namespace window_access_test {
using namespace tandro::test::small_screen;

namespace {

// Null when Qt has no interface for the object. Qt owns the returned interface, so callers don't
// delete it; those that dereference it directly rely on the object having one, while namedIn
// checks first.
QAccessibleInterface *face(QObject *object) { return QAccessible::queryAccessibleInterface(object); }

// The first widget under root that assistive technology reads by name.
QWidget *namedIn(QWidget *root, const QString &name)
{
    // findChildren goes through descendants at every depth, hidden ones included, but not root
    // itself. Widgets without an interface are passed over, and with no match the caller gets
    // null.
    for (QWidget *widget : root->findChildren<QWidget *>())
        if (face(widget) && face(widget)->text(QAccessible::Name) == name)
            return widget;
    return nullptr;
}

// What assistive technology reads of an expanding section's toggle.
QString expansion(QWidget *control)
{
    // The state is a set of independent bits. A control that is no expander leaves expanded and
    // collapsed both clear, so expandable has to be tested first, or it would be reported as "both
    // or neither".
    const QAccessible::State state = face(control)->state();
    if (!state.expandable)
        return QStringLiteral("not expandable");
    // Equal bits mean a contradiction: both set or both clear. The text returned matches no
    // expected value, so a caller's QCOMPARE fails and prints it.
    if (state.expanded == state.collapsed)
        return QStringLiteral("both or neither");
    return state.expanded ? QStringLiteral("expanded") : QStringLiteral("collapsed");
}

// Counts the times a widget is shown: each is a "showing" for the screen reader.
struct ShowCounter : QObject {
    int shows = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The comparison adds 1 for a Show event and 0 for another. Returning false lets the event
        // go on to the widget, so counting doesn't change what is shown.
        shows += event->type() == QEvent::Show;
        return false;
    }
};

} // namespace

// Qt Test runs each private slot as a test of its own, and each builds the widgets it needs. Slots
// that read accessible interfaces call installAccessibility() before building them. Two slots
// change process-wide state, the layout direction and the window system requests, and put it back
// themselves.
class WindowAccessTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Builds four pieces of the interface without showing them: a changed-file row, the empty
    // chat, the settings sheet and a code snippet. Controls are worked through their accessible
    // actions, and the result is checked both in the interface's state and in the data behind it.
    void assistiveTechnologyReadsTheControls()
    {
        ui::installAccessibility();
        const auto face = [](QObject *object) { return QAccessible::queryAccessibleInterface(object); };

        GitFileChange change;
        change.id = QUuid::createUuid();
        change.path = QStringLiteral("Sources/App/ContentView.swift");
        bool selected = true;
        // The row's callback has to call the row itself, which doesn't exist while its constructor
        // arguments are evaluated. The callback captures this pointer by reference, and it is
        // filled in right after construction, before anything toggles.
        ui::GitFileRowView *rowPointer = nullptr;
        ui::GitFileRowView row(change, true, false, [&] { rowPointer->setSelected(selected = !selected); }, [] {});
        rowPointer = &row;
        // The status reads in words, not as the letter the badge shows.
        QCOMPARE(face(row.rowArea())->text(QAccessible::Name), QStringLiteral("ContentView.swift, Modified"));
        // The check box is picked out by its accessible name, the file's full path, whereas the
        // row area reads the bare file name with its status.
        QAbstractButton *box = nullptr;
        for (QAbstractButton *button : row.findChildren<QAbstractButton *>())
            if (button->accessibleName() == change.path)
                box = button;
        QVERIFY(box);
        QCOMPARE(face(box)->role(), QAccessible::CheckBox);
        QVERIFY(face(box)->state().checked);
        // Toggling through the interface must run the row's callback: selected goes from true to
        // false, setSelected(false) passes that to the row, and the box then reads unchecked. The
        // two checks below cover both ends of that path.
        face(box)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QVERIFY(!selected);
        QVERIFY(!face(box)->state().checked);

        ui::ChatEmptyStateView empty([](const QString &) {});
        QStringList cardNames;
        for (QAbstractButton *card : empty.findChildren<QAbstractButton *>()) {
            // Buttons are expected to be the cards and nothing else: another button in the empty
            // chat would break the count of three below.
            QCOMPARE(face(card)->role(), QAccessible::Button);
            cardNames << face(card)->text(QAccessible::Name);
        }
        QCOMPARE(cardNames.size(), 3);
        for (const QString &name : cardNames)
            QVERIFY2(!name.isEmpty() && name.contains(QStringLiteral(", ")), qPrintable(name));
        // One label has to satisfy role and text together. A heading with other words, or the
        // right words without the heading role, leaves this false.
        bool heading = false;
        for (ui::TextLabel *label : empty.findChildren<ui::TextLabel *>())
            heading |= face(label)->role() == QAccessible::Heading &&
                       face(label)->text(QAccessible::Name) == QStringLiteral("What can I help you with?");
        QVERIFY(heading);

        ui::SettingsServices services;
        services.preferences = std::make_shared<QSettings>();
        // Each settings page is replaced by a label showing its option's raw value, so the sheet's
        // rows can be tested with preferences as the one service filled in.
        ui::SettingsView sheet(services, nullptr, [](const ui::SettingsOption &option, const ui::SettingsServices &) -> QWidget * {
            return new ui::TextLabel(ui::rawValue(option));
        });
        QAbstractButton *profile = sheet.rowButton(ui::AccountOption::profile);
        QAbstractButton *shortcuts = sheet.rowButton(ui::PreferencesOption::shortcuts);
        QCOMPARE(face(profile)->role(), QAccessible::PageTab);
        QCOMPARE(face(profile)->text(QAccessible::Name), QStringLiteral("Profile"));
        QVERIFY(face(profile)->state().selected);
        QVERIFY(!face(shortcuts)->state().selected);
        // A press by assistive technology has to change the sheet's current option as well as the
        // row's selected state; checking one alone would let the two drift apart.
        face(shortcuts)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(sheet.currentOption(), ui::SettingsOption(ui::PreferencesOption::shortcuts));
        QVERIFY(face(shortcuts)->state().selected);

        ui::CodeSnippetView code(QStringLiteral("let answer = 42\nprint(answer)"), 1, false, true);
        // Values are joined without a separator, so the newline looked for below must come from a
        // widget's own text. It can't arise from two widgets standing side by side.
        QString codeText;
        for (ui::SelectableRows *rows : code.findChildren<ui::SelectableRows *>())
            codeText += face(rows)->text(QAccessible::Value);
        QVERIFY2(codeText.contains(QStringLiteral("let answer = 42\nprint(answer)")), qPrintable(codeText));
    }

    // Switches read as check boxes with their state, the sign-in switch as
    // two tabs, and the toggles of expanding sections as expanded or
    // collapsed; each changes with the control.
    void switchesAndExpandersTellTheirState()
    {
        ui::installAccessibility();
        // The two switches start in opposite states, so the loop below covers both directions:
        // Auto-Apply goes from false to true, Thinking from true to false.
        bool autoApply = false;
        bool thinking = true;
        // Each switch is bound to a local through a getter and a setter: the first pair is
        // thinking, the second autoApply. The order matters, since swapped pairs would make the
        // names below change the wrong local.
        ui::ChatFooterView footer({{[&thinking] { return thinking; }, [&thinking](bool on) { thinking = on; }},
                                   {[&autoApply] { return autoApply; }, [&autoApply](bool on) { autoApply = on; }},
                                   {},
                                   {},
                                   {}},
                                  {});
        for (const auto &[name, value] : {std::pair{QStringLiteral("Auto-Apply"), &autoApply},
                                          std::pair{QStringLiteral("Thinking"), &thinking}}) {
            QWidget *toggle = namedIn(&footer, name);
            QVERIFY2(toggle, qPrintable(name));
            QCOMPARE(face(toggle)->role(), QAccessible::CheckBox);
            QVERIFY(face(toggle)->state().checkable);
            // The state's fields are bit-fields of an integer type, and QCOMPARE wants the same
            // type on both sides, hence the conversion to bool.
            QCOMPARE(bool(face(toggle)->state().checked), *value);
            const bool before = *value;
            // The setter must reach the local, and the interface must then report the new value
            // without the footer being rebuilt.
            face(toggle)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
            QCOMPARE(*value, !before);
            QCOMPARE(bool(face(toggle)->state().checked), !before);
        }

        ui::AuthTabSelector tabs;
        tabs.resize(240, 40);
        QAccessibleInterface *list = face(&tabs);
        QCOMPARE(list->role(), QAccessible::PageTabList);
        QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Sign In or Sign Up"));
        QCOMPARE(list->childCount(), 2);
        // Lists the tabs that are checkable, checked and selected at once. A tab with half of that
        // state is left out, and two chosen tabs would give two names, so comparing with a
        // one-name list also proves the choice is exclusive. The children are read afresh on each
        // call.
        const auto chosen = [list] {
            QStringList names;
            for (int tab = 0; tab < list->childCount(); ++tab) {
                QAccessibleInterface *side = list->child(tab);
                if (side->role() == QAccessible::PageTab && side->state().checkable && side->state().checked &&
                    side->state().selected)
                    names << side->text(QAccessible::Name);
            }
            return names;
        };
        QCOMPARE(chosen(), QStringList{QStringLiteral("Sign In")});
        // The choice is driven from both sides: first a press through the interface that the
        // widget must follow, then setIsSignUp(false) on the widget that the interface must
        // follow.
        list->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(tabs.isSignUp());
        QCOMPARE(chosen(), QStringList{QStringLiteral("Sign Up")});
        tabs.setIsSignUp(false);
        QCOMPARE(chosen(), QStringList{QStringLiteral("Sign In")});
        // A reader walks the tree in both directions, so a child must lead back to its place and
        // to its parent. The comparison with the parent is by pointer, so it has to be the very
        // interface the list was read from.
        QCOMPARE(list->indexOfChild(list->child(1)), 1);
        QCOMPARE(list->child(1)->parent(), list);
        // "Sign In" leads: on the left, and on the right in a right-to-left
        // layout, where the tabs are found under the pointer too.
        QVERIFY(list->child(0)->rect().center().x() < list->child(1)->rect().center().x());
        // Mirroring swaps the positions but not the order of the children: index 0 is still "Sign
        // In", now with the larger x.
        tabs.setLayoutDirection(Qt::RightToLeft);
        QVERIFY(list->child(0)->rect().center().x() > list->child(1)->rect().center().x());
        // Accessible rectangles are in screen coordinates, which childAt() takes as they are. The
        // simulated click wants the widget's own coordinates, so the same point goes through
        // mapFromGlobal(). "Sign In" is chosen at this moment, so the click makes a visible
        // change.
        const QPoint signUpCentre = list->child(1)->rect().center();
        QCOMPARE(list->childAt(signUpCentre.x(), signUpCentre.y()), list->child(1));
        QTest::mouseClick(&tabs, Qt::LeftButton, {}, tabs.mapFromGlobal(signUpCentre));
        QVERIFY(tabs.isSignUp());

        ui::ThinkingView reasoning(QStringLiteral("Reading the file first"), false);
        QCOMPARE(expansion(reasoning.header()), QStringLiteral("collapsed"));
        // Pressing the header must open the view itself and not just alter what is read, so
        // isExpanded() is checked beside the accessible state.
        face(reasoning.header())->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(reasoning.isExpanded());
        QCOMPARE(expansion(reasoning.header()), QStringLiteral("expanded"));

        GitFileChange change;
        change.id = QUuid::createUuid();
        change.path = QStringLiteral("README.md");
        ui::GitFileRowView row(change, false, false, [] {}, [] {});
        // The chevron and the row area are two controls for one section. Both are read before and
        // after setExpanded(true), so neither can lag behind the other.
        QWidget *chevron = namedIn(&row, QStringLiteral("Show Changes of README.md"));
        QVERIFY(chevron);
        QCOMPARE(expansion(chevron), QStringLiteral("collapsed"));
        QCOMPARE(expansion(row.rowArea()), QStringLiteral("collapsed"));
        row.setExpanded(true);
        QCOMPARE(expansion(chevron), QStringLiteral("expanded"));
        QCOMPARE(expansion(row.rowArea()), QStringLiteral("expanded"));
        // A plain button is no expander.
        QCOMPARE(expansion(namedIn(&footer, QStringLiteral("Auto-Apply"))), QStringLiteral("not expandable"));
    }

    // The six shortcut fields are named, the recorders and the fields inside
    // them, which a click focuses.
    void theShortcutFieldsHaveNames()
    {
        ui::installAccessibility();
        ui::ShortcutsView page(std::make_shared<ui::PreferencesShortcutSettings>(std::make_shared<QSettings>()));
        QStringList names;
        // Names are gathered in the order findChildren returns the recorders, so the list compared
        // below fixes their order as well as their wording.
        for (QKeySequenceEdit *recorder : page.findChildren<QKeySequenceEdit *>()) {
            // The line edit inside a recorder is what a click focuses, and a reader announces the
            // focused widget. A name on the recorder alone would leave the field silent, so both
            // must carry the same one.
            auto *field = recorder->findChild<QLineEdit *>();
            QVERIFY(field);
            // The test is on the bit, so a wider policy such as Qt::StrongFocus, which includes
            // ClickFocus, passes too.
            QVERIFY(field->focusPolicy() & Qt::ClickFocus);
            QCOMPARE(face(field)->text(QAccessible::Name), face(recorder)->text(QAccessible::Name));
            names << face(field)->text(QAccessible::Name);
        }
        QCOMPARE(names, (QStringList{QStringLiteral("Open Settings"), QStringLiteral("Capture Code"),
                                     QStringLiteral("Stop Generation"), QStringLiteral("New Chat"),
                                     QStringLiteral("Commit Changes"), QStringLiteral("Model Selector")}));
    }

    // The question Undo asks about files changed since the apply is an
    // alert that takes the focus, its buttons named by what they show.
    void theUndoQuestionIsAnAlertWithTheFocus()
    {
        ui::installAccessibility();
        ChangeSet set;
        set.id = QUuid::createUuid();
        CodeChangeSummary file;
        file.id = QUuid::createUuid();
        file.fileName = QStringLiteral("ContentView.swift");
        file.filePath = QStringLiteral("Sources/ContentView.swift");
        set.changes.append(file);
        // Starting point with no edited files, under which the question panel stays hidden. The
        // flags for asking are a copy of this one with a file name added, so that name is the
        // single difference between the two states.
        ui::ChangeSetFlags applied{false, true, false, false};
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *summary = new ui::CodeChangesSummaryView(set, {}, []() -> QCoro::Task<void> { co_return; }, applied);
        layout->addWidget(summary);
        window.show();
        window.activateWindow();
        // QApplication::focusWidget() is null while no window of the application is active, so the
        // focus checks below mean nothing until this one is.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Focus is put on a known widget first; finding it on "Keep my edits" later then shows
        // that the question moved it.
        summary->actionButton()->setFocus();
        QVERIFY(!summary->questionPanel()->isVisible());

        ui::ChangeSetFlags asking = applied;
        asking.editedFiles = {QStringLiteral("ContentView.swift")};
        summary->setFlags(asking);
        QVERIFY(summary->questionPanel()->isVisible());
        // Polled, since the focus may arrive through the event loop after setFlags() has returned.
        QTRY_COMPARE(QApplication::focusWidget(), summary->keepEditsButton());
        QAccessibleInterface *alert = face(summary->questionPanel());
        QCOMPARE(alert->role(), QAccessible::AlertMessage);
        QCOMPARE(alert->text(QAccessible::Name), QStringLiteral("ContentView.swift changed after the change was applied"));
        QCOMPARE(face(summary->keepEditsButton())->text(QAccessible::Name), QStringLiteral("Keep my edits"));
        QCOMPARE(face(summary->keepEditsButton())->text(QAccessible::Description),
                 QStringLiteral("Undo the other files and leave the changed ones as they are"));
        QCOMPARE(face(summary->undoAnywayButton())->text(QAccessible::Name), QStringLiteral("Undo anyway"));
        // Asked again (the same flags once more), the focus stays where the user moved it.
        summary->undoAnywayButton()->setFocus();
        // The flags are equal to those already set. A summary that took the focus on every update
        // would pull it back to "Keep my edits" here.
        summary->setFlags(asking);
        QCOMPARE(QApplication::focusWidget(), summary->undoAnywayButton());
    }

    // An answer that ends moves no focus: the status the screen reader
    // watches is shown again with what happened.
    void theEndOfAnAnswerIsAnnounced()
    {
        ui::installAccessibility();
        WindowFixture f(true);
        test::TestFolder project;
        ui::ChatView *chat = f.startInProject(project.path());
        QVERIFY(chat);
        ui::StatusAnnouncer *status = chat->statusAnnouncer();
        QVERIFY(status);
        QCOMPARE(face(status)->role(), QAccessible::Notification);
        // Counts from the moment it is installed, so showings made while the chat was being built
        // don't enter the totals below.
        ShowCounter counter;
        status->installEventFilter(&counter);
        ChatViewModel &model = chat->viewModel();

        model.setIsSendingMessage(true);
        QCOMPARE(counter.shows, 0); // a start says nothing
        // Going from sending to not sending is what makes the announcement. The count is compared
        // right after the call with no wait, so the status must be shown before the setter
        // returns.
        model.setIsSendingMessage(false);
        QCOMPARE(counter.shows, 1);
        QVERIFY(status->isVisible());
        QCOMPARE(face(status)->text(QAccessible::Name), QStringLiteral("Answer complete"));
        // Kept for comparison after the third announcement, whose interface must have another id.
        const QAccessible::Id first = QAccessible::uniqueId(face(status));
        // The same news again is a new showing, heard again.
        model.setIsSendingMessage(true);
        // A status that was left visible with the same text would send no second Show event, and
        // the count would stay at 1.
        model.setIsSendingMessage(false);
        QCOMPARE(counter.shows, 2);

        model.setIsSendingMessage(true);
        // The error is raised while the answer is still being sent, so it is already known when
        // sending ends and the wording is chosen. The end then reads "Answer failed" and still
        // counts as one showing.
        model.setShowErrorAlert(true);
        model.setIsSendingMessage(false);
        QCOMPARE(counter.shows, 3);
        QCOMPARE(status->lastAnnouncement(), QStringLiteral("Answer failed"));
        // Each news is an object a reader has not read yet (a reader keeps
        // the names it read by object, and hears of no rename).
        QVERIFY(QAccessible::uniqueId(face(status)) != first);
        QCOMPARE(face(status)->text(QAccessible::Name), QStringLiteral("Answer failed"));
        // Nothing to click, nothing in the way: the status takes no input.
        QVERIFY(status->testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(status->focusPolicy(), Qt::NoFocus);
        status->removeEventFilter(&counter);
    }

    // Under a right-to-left layout (-reverse) the window mirrors, the
    // commit panel opens by its button's right edge, inside the window, and
    // so do the popovers; each is named.
    void theWindowReadsRightToLeft()
    {
        ui::installAccessibility();
        QGuiApplication::setLayoutDirection(Qt::RightToLeft);
        // The layout direction belongs to the whole application. A failing QVERIFY returns from
        // the slot at once, and the guard restores the direction on that path too, so later tests
        // don't run mirrored.
        const auto restore = qScopeGuard([] { QGuiApplication::setLayoutDirection(Qt::LeftToRight); });
        test::TestFolder project;
        // A fresh repository with two uncommitted files gives the commit panel changes to list.
        runGit(project.path(), {QStringLiteral("init"), QStringLiteral("-q")});
        writeFile(project.filePath(QStringLiteral("Sources/App.swift")), "let a = 1\n");
        writeFile(project.filePath(QStringLiteral("README.md")), "# App\n");
        WindowFixture f(true);
        ui::ChatView *chat = f.startInProject(project.path());
        QVERIFY(chat);
        QCOMPARE(chat->layoutDirection(), Qt::RightToLeft);
        QTest::qWait(50);
        tandro::test::saveScreenshots(f.window.get(), QStringLiteral("window-chat-rtl"));

        const QRect window = f.window->geometry();
        // Checks left and right only, since mirroring moves things sideways. The cards are
        // compared with the window in screen coordinates. QRect::right() is the last column
        // inside: a window at x 0 that is 960 wide gives 959, so a card ending at 959 still fits.
        const auto inside = [&window](const QWidget *card) {
            const QRect at = card->geometry();
            return at.left() >= window.left() && at.right() <= window.right();
        };
        ui::ChatPanels &panels = ui::ChatPanels::of(chat->viewModel());
        QWidget *commitButton = nullptr;
        // The button is found by its tooltip among visible widgets; with several matches the last
        // one is kept.
        for (QWidget *widget : f.window->findChildren<QWidget *>())
            if (widget->isVisible() && widget->toolTip() == QStringLiteral("Commit Changes"))
                commitButton = widget;
        QVERIFY(commitButton);
        QTest::mouseClick(commitButton, Qt::LeftButton);
        QTRY_VERIFY(openCard());
        ui::PopoverCard *panel = openCard();
        // Loading the repository's state may take longer than the usual QTRY limit of five
        // seconds, so this wait has twenty. Until it ends, the panel's content and size may still
        // change.
        QTRY_VERIFY_WITH_TIMEOUT(!chat->viewModel().git()->isLoading(), 20000);
        QTest::qWait(50);
        QVERIFY2(inside(panel), qPrintable(QStringLiteral("panel %1..%2, window %3..%4")
                                               .arg(panel->geometry().left())
                                               .arg(panel->geometry().right())
                                               .arg(window.left())
                                               .arg(window.right())));
        QVERIFY(treeWindow(panel));
        QCOMPARE(treeWindow(panel)->text(QAccessible::Name), QStringLiteral("Commit Changes"));
        auto *dialog = panel->findChild<ui::GitCommitDialogView *>();
        QVERIFY(dialog);
        QCOMPARE(face(dialog)->text(QAccessible::Name), QStringLiteral("Commit Changes"));
        QCOMPARE(face(dialog->messageEditor())->text(QAccessible::Name), QStringLiteral("Commit Message"));
        QCOMPARE(expansion(dialog->sectionHeader()), QStringLiteral("expanded"));
        // Two presses, closing and opening again, so the section is back in its expanded state for
        // the picture.
        face(dialog->sectionHeader())->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(expansion(dialog->sectionHeader()), QStringLiteral("collapsed"));
        face(dialog->sectionHeader())->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        tandro::test::saveScreenshots(panel, QStringLiteral("commit-panel-rtl"));
        // The commit panel has to be gone before the history opens. Otherwise the next wait for
        // openCard() could be satisfied by the old card, and the history checks would measure the
        // wrong one.
        panels.setShowCommitDialog(false);
        QTRY_VERIFY(!openCard());

        panels.setShowChatHistory(true);
        QTRY_VERIFY(openCard());
        ui::PopoverCard *history = openCard();
        QTest::qWait(50);
        QVERIFY(inside(history));
        // Its leading edge is its button's: the right one.
        QWidget *historyButton = nullptr;
        for (QWidget *widget : f.window->findChildren<QWidget *>())
            if (widget->isVisible() && widget->toolTip() == QStringLiteral("Chat History"))
                historyButton = widget;
        QVERIFY(historyButton);
        // The point at x = width() lies one pixel past the button's last column, so this is an
        // exclusive right edge.
        const int buttonRight = historyButton->mapToGlobal(QPoint(historyButton->width(), 0)).x();
        // The edges must line up only if the card fits to the left of that edge. With a button
        // ending at 930 and a card 300 wide, the card covers 630 to 929, and right() + 1 gives
        // 930. If it would stick out on the left, staying inside the window takes precedence and
        // the check is skipped.
        if (buttonRight - history->width() >= window.left())
            QCOMPARE(history->geometry().right() + 1, buttonRight);
        tandro::test::saveScreenshots(history, QStringLiteral("history-popover-rtl"));
        panels.setShowChatHistory(false);
        QTRY_VERIFY(!openCard());
    }

    // The chat and its sheet stay inside 960 × 540: the footer shows in the
    // window, and the settings sheet is at least 640 × 480, inside too.
    void theWindowAndTheSettingsSheetFitTheScreen()
    {
        WindowFixture f(true);
        // Checked on the window as it first opens, and again below once a project's chat fills it,
        // since the added content could force it to grow.
        QVERIFY(insideScreen(f.window.get()));
        test::TestFolder project;
        ui::ChatView *chat = f.startInProject(project.path());
        QVERIFY(chat);
        QTest::qWait(50);
        QVERIFY2(insideScreen(f.window.get()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                               .arg(f.window->x())
                                                               .arg(f.window->y())
                                                               .arg(f.window->width())
                                                               .arg(f.window->height())));
        // The whole column shows: its bottom (the footer) is inside the window.
        QWidget *input = chat->findChild<ui::ChatTextEditor *>();
        QVERIFY(input);
        // The input's own position is relative to its parent, so its origin is mapped into the
        // window before the two rectangles can be compared.
        const QRect inputInWindow(input->mapTo(f.window.get(), QPoint()), input->size());
        QVERIFY(f.window->rect().contains(inputInWindow));
        // y = chat->height() is one past the chat's last row, so being equal to the window's
        // height still means it fits.
        QVERIFY(chat->mapTo(f.window.get(), QPoint(0, chat->height())).y() <= f.window->height());
        tandro::test::saveScreenshots(f.window.get(), QStringLiteral("window-chat-small-screen"));

        ui::ChatPanels::of(chat->viewModel()).setShowSettings(true);
        // The sheet pointer is null until the sheet opens, so it is tested before its visibility
        // on each poll.
        QTRY_VERIFY(chat->openSheet() && chat->openSheet()->isVisible());
        QDialog *sheet = chat->openSheet();
        QCOMPARE(sheet->windowTitle(), QStringLiteral("Settings"));
        QTest::qWait(50);
        QVERIFY(insideScreen(sheet));
        QVERIFY(sheet->width() >= 640);
        QVERIFY(sheet->height() >= 480);
        tandro::test::saveScreenshots(sheet, QStringLiteral("settings-sheet-small-screen"));
        sheet->close();
        // Closing the sheet directly, not through the panel's flag, must still bring the flag back
        // to false, or the model would go on saying the settings are open.
        QTRY_VERIFY(!ui::ChatPanels::of(chat->viewModel()).showSettings());
    }

    // The keyboard's road through every screen: each Tab stop of the chat,
    // of its popovers and panels (the commit dialog and the add-context menu
    // among them), of the mention picker, of every settings page and of the
    // sheets they open (the prompt and memory editors, Add MCP Server) has
    // a name assistive technology reads, from its label.
    void everyTabStopHasAName()
    {
        ui::installAccessibility();
        WindowFixture f(true);
        test::TestFolder project;
        runGit(project.path(), {QStringLiteral("init"), QStringLiteral("-q")});
        writeFile(project.filePath(QStringLiteral("Sources/App.swift")), "let a = 1\n");
        ui::ChatView *chat = f.startInProject(project.path());
        QVERIFY(chat);
        // Collects complaints from all the places visited and is judged once at the end, so one
        // run lists the nameless stops together instead of halting at the first.
        QStringList nameless;
        // Puts the place in front of each stop and also logs it at once: a failed wait further on
        // would leave the slot before the list is reported.
        const auto walk = [&nameless](const QString &where, QWidget *root) {
            for (const QString &stop : tandro::test::namelessStops(root)) {
                nameless << where + QStringLiteral(": ") + stop;
                qWarning().noquote() << nameless.constLast();
            }
        };
        // Popovers, menus and sheets are recognised by difference: this list is taken before an
        // action, and a window missing from it afterwards is the one that opened.
        const auto openWindows = [] {
            QList<QWidget *> open;
            for (QWidget *window : QApplication::topLevelWidgets())
                if (window->isVisible())
                    open << window;
            return open;
        };
        // A panel opened through its flag: the top-level window that appears.
        const auto walkPanel = [&](const QString &where, auto flag) {
            // Taken before the flag is set, or the new panel would count as already open. The flag
            // is a pointer to a ChatPanels setter, called with true to open and with false to
            // close. The closing wait at the end lets the panel go away before the next snapshot;
            // without a panel it ends at once.
            const QList<QWidget *> before = openWindows();
            ui::ChatPanels &panels = ui::ChatPanels::of(chat->viewModel());
            (panels.*flag)(true);
            QWidget *panel = nullptr;
            (void)QTest::qWaitFor([&] {
                for (QWidget *window : openWindows())
                    if (!before.contains(window))
                        panel = window;
                return panel != nullptr;
            }, 2000);
            // A panel that fails to appear within two seconds is recorded as a failure of its own,
            // and the walk carries on with the next place.
            if (!panel)
                nameless << where + QStringLiteral(": did not open");
            else
                walk(where, panel);
            (panels.*flag)(false);
            (void)QTest::qWaitFor([&] { return !panel || !panel->isVisible(); }, 2000);
        };

        // The window a click on the control of that name opens.
        const auto openBy = [&](QWidget *in, const QString &name) -> QWidget * {
            // Looks for the name assistive technology would read, among visible buttons only, so
            // finding the control is itself part of the test. With no match, the name is recorded
            // and the caller gets null, which makes it skip that part.
            QAbstractButton *control = nullptr;
            for (QAbstractButton *button : in->findChildren<QAbstractButton *>())
                if (button->isVisible() && ui::accessibleControlName(button) == name)
                    control = button;
            if (!control) {
                nameless << name + QStringLiteral(": no such control");
                return nullptr;
            }
            const QList<QWidget *> before = openWindows();
            control->click();
            QWidget *opened = nullptr;
            (void)QTest::qWaitFor([&] {
                for (QWidget *window : openWindows())
                    if (!before.contains(window))
                        opened = window;
                return opened != nullptr;
            }, 2000);
            if (!opened)
                nameless << name + QStringLiteral(": opened nothing");
            return opened;
        };

        walk(QStringLiteral("chat"), f.window.get());
        walkPanel(QStringLiteral("model picker"), &ui::ChatPanels::setShowAIServicePicker);
        walkPanel(QStringLiteral("chat history"), &ui::ChatPanels::setShowChatHistory);
        walkPanel(QStringLiteral("checkpoints"), &ui::ChatPanels::setShowBookmarksDialog);
        {
            // Opened by hand instead of through walkPanel, which walks a panel as soon as it
            // appears. Here the changed files must be loaded first, or the stops in their rows
            // would be missed.
            ui::ChatPanels &panels = ui::ChatPanels::of(chat->viewModel());
            panels.setShowCommitDialog(true);
            QTRY_VERIFY(openCard());
            QTRY_VERIFY_WITH_TIMEOUT(!chat->viewModel().git()->isLoading(), 20000);
            QCoreApplication::processEvents();
            walk(QStringLiteral("commit dialog"), openCard());
            panels.setShowCommitDialog(false);
            QTRY_VERIFY(!openCard());
        }
        if (QWidget *menu = openBy(f.window.get(), QStringLiteral("Add Context"))) {
            walk(QStringLiteral("add context menu"), menu);
            // findChild searches below the menu window but doesn't test the window itself, so the
            // cast covers the case where the menu view is the top-level window.
            auto *context = menu->findChild<ui::SearchContextMenuView *>();
            if (!context)
                context = qobject_cast<ui::SearchContextMenuView *>(menu);
            QVERIFY(context && !context->entries().isEmpty());
            // The first entry leads to the mention picker, which opens as the chat's sheet and so
            // is reached through openSheet() and not by comparing windows.
            context->entries().constFirst()->click();
            QTRY_VERIFY(chat->openSheet() && chat->openSheet()->isVisible());
            QTest::qWait(50);
            walk(QStringLiteral("mention picker"), chat->openSheet());
            chat->openSheet()->close();
            QTRY_VERIFY(!chat->openSheet() || !chat->openSheet()->isVisible());
        }

        ui::ChatPanels::of(chat->viewModel()).setShowSettings(true);
        QTRY_VERIFY(chat->openSheet() && chat->openSheet()->isVisible());
        QDialog *sheetWindow = chat->openSheet();
        // The settings view may be the sheet's window or a child of it; both are tried, as with
        // the menu above.
        auto *sheet = qobject_cast<ui::SettingsView *>(sheetWindow);
        if (!sheet)
            sheet = sheetWindow->findChild<ui::SettingsView *>();
        QVERIFY(sheet);
        // Goes through the options of each category, so a page added to settingsOptions() is
        // covered without a change here. The walk starts from the whole sheet window, which takes
        // in the controls around the page too.
        for (const ui::SettingsCategory category : ui::allCases<ui::SettingsCategory>()) {
            for (const ui::SettingsOption &option : ui::settingsOptions(category)) {
                sheet->select(option);
                QCoreApplication::processEvents();
                walk(QStringLiteral("settings ") + ui::rawValue(option), sheetWindow);
            }
        }
        // The prompt and memory editors.
        for (const auto &[option, name] : {std::pair(ui::SettingsOption(ui::ProjectOption::customPrompts), QStringLiteral("Add Prompt")),
                                           std::pair(ui::SettingsOption(ui::ProjectOption::memory), QStringLiteral("Add Memory"))}) {
            sheet->select(option);
            QCoreApplication::processEvents();
            // The search is limited to the current page, so a button of the same name elsewhere in
            // the window can't be clicked by mistake. Events are processed first, because openBy
            // considers visible buttons only.
            if (QWidget *editor = openBy(sheet->currentPage(), name)) {
                walk(QStringLiteral("editor sheet ") + name, editor);
                // The editor must be gone before the next option is selected; while visible, it
                // would be in the next snapshot of open windows.
                editor->close();
                QTRY_VERIFY(!editor->isVisible());
            }
        }
        // The Add MCP Server sheet.
        sheet->select(ui::ExtensionsOption::mcpServers);
        QCoreApplication::processEvents();
        QAbstractButton *add = nullptr;
        for (QAbstractButton *button : sheet->currentPage()->findChildren<QAbstractButton *>())
            if (button->isVisible() && ui::accessibleControlName(button) == QStringLiteral("Add Server"))
                add = button;
        QVERIFY(add);
        // As in openBy, the snapshot comes before the click. Here a missing button or sheet ends
        // the test at once instead of being added to the list.
        const QList<QWidget *> before = openWindows();
        add->click();
        QWidget *addSheet = nullptr;
        // The macro evaluates its expression again on each poll, so the lambda, called in place,
        // looks through the windows anew each time until one appears.
        QTRY_VERIFY([&] {
            for (QWidget *window : openWindows())
                if (!before.contains(window))
                    addSheet = window;
            return addSheet != nullptr;
        }());
        walk(QStringLiteral("add server sheet"), addSheet);
        addSheet->close();
        sheetWindow->close();
        QVERIFY2(nameless.isEmpty(), qPrintable(nameless.join(u'\n')));
    }

    // The header moves the window and its edges resize it, through the
    // window system; a double click on the header maximises and restores.
    void theHeaderMovesAndTheEdgesResize()
    {
        QStringList requests;
        ui::WindowSystemRequests &system = ui::windowSystemRequests();
        // A copy of the process-wide hooks, taken before they are replaced through the reference
        // above.
        const ui::WindowSystemRequests kept = system;
        // The replacements record what is asked for instead of passing it to the window system, so
        // the test can compare the exact sequence of requests.
        system.startMove = [&requests](QWindow *) {
            requests << QStringLiteral("move");
            return true;
        };
        system.startResize = [&requests](QWindow *, Qt::Edges edges) {
            // Edges are written as the number of their combined flags: right is 4, top with left
            // is 1 + 2 = 3, and bottom with right is 8 + 4 = 12.
            requests << QStringLiteral("resize %1").arg(int(edges));
            return true;
        };
        std::unique_ptr<QWidget> window(WindowScene::createWindow());
        window->resize(500, 500);
        auto *layout = new QVBoxLayout(window.get());
        // Without margins the header starts at the window's own corner, so (1, 1) in the header is
        // also (1, 1) in the window, within reach of the resize edges.
        layout->setContentsMargins(0, 0, 0, 0);
        auto *header = new QWidget;
        header->setFixedHeight(40);
        auto *button = new QPushButton(QStringLiteral("New Chat"), header);
        // Covers x 100 to 179 and y 5 to 34 of the header. The header presses at x 250 miss it,
        // and the click on the button lands at its centre, around (140, 20).
        button->setGeometry(100, 5, 80, 30);
        layout->addWidget(header);
        layout->addStretch();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        QTest::mousePress(header, Qt::LeftButton, {}, QPoint(250, 20));
        QTest::mouseMove(header, QPoint(250 + QApplication::startDragDistance(), 20)); // the move starts on travel
        QTest::mouseRelease(header, Qt::LeftButton, {}, QPoint(250, 20));
        QTest::mouseClick(button, Qt::LeftButton); // a control keeps its press
        QTest::mousePress(window.get(), Qt::LeftButton, {}, QPoint(250, 300)); // below the header
        // Two columns in from the right of a 500 pixel window and halfway down, so the right edge
        // alone is meant.
        QTest::mousePress(window.get(), Qt::LeftButton, {}, QPoint(498, 250));
        // The point belongs to both the header and the top left corner. The corner has to win: a
        // resize is expected here, not a second move.
        QTest::mousePress(header, Qt::LeftButton, {}, QPoint(1, 1));
        QTest::mousePress(window.get(), Qt::LeftButton, {}, QPoint(499, 499));
        // Exact list, in order. The click on the button and the press at (250, 300) must have
        // added nothing, since an extra entry would break the comparison.
        QCOMPARE(requests, (QStringList{QStringLiteral("move"), QStringLiteral("resize %1").arg(int(Qt::RightEdge)),
                                        QStringLiteral("resize %1").arg(int(Qt::TopEdge | Qt::LeftEdge)),
                                        QStringLiteral("resize %1").arg(int(Qt::BottomEdge | Qt::RightEdge))}));

        // The point is in the header's own coordinates, so the same one still hits the header
        // after the window has been maximised, and the second double click can restore it.
        QTest::mouseDClick(header, Qt::LeftButton, {}, QPoint(250, 20));
        QTRY_VERIFY(window->isMaximized());
        QTest::mouseDClick(header, Qt::LeftButton, {}, QPoint(250, 20));
        QTRY_VERIFY(!window->isMaximized());
        // The recording lambdas hold a reference to the local list, so they must not stay
        // installed after this function returns.
        system = kept;
    }
};

} // namespace window_access_test

// The test class is handed to the small-screen runner as a template argument, with the program's
// arguments unchanged, and the runner's result becomes the result of the entry.
TANDRO_TEST_ENTRY([](int argc, char *argv[]) -> int {
    return tandro::test::small_screen::runOnTheSmallScreen<window_access_test::WindowAccessTest>(argc, argv);
})

#include "tst_window_access.moc"
