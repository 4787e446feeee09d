// The keyboard on the small screen: the focus sits on the first control of
// the view that shows, so typed keys reach no hidden widget; Tab reaches the
// controls of each view, sheet and popover and each shows its focus mark.
#include "app/SmallScreenWindow.h"

using namespace tandro;

namespace window_focus_test {
using namespace tandro::test::small_screen;

class WindowFocusTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theScreenIsTheSmallOne() { QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), screenArea); }

    // A start without a session: the e-mail field takes the keys; signed in,
    // the welcome view's folder choice (its one control, Tab comes round to
    // it, marked); with a project, the chat's input.
    // Nothing typed before the project reaches the hidden draft.
    void theFocusFollowsTheShowingView()
    {
        WindowFixture f(false);
        AuthenticationView *signIn = f.startSignedOut();
        QVERIFY(signIn && QApplication::focusWidget() == signIn->emailField()->entry());
        for (const QChar c : QStringLiteral("ada@example.com"))
            QTest::keyClick(f.window->windowHandle(), c.toLatin1());
        QCOMPARE(signIn->emailField()->text(), QStringLiteral("ada@example.com"));
        QTest::keyClicks(signIn->passwordField()->entry(), QStringLiteral("pw"));
        QTest::mouseClick(signIn->submitButton(), Qt::LeftButton);
        QTRY_COMPARE(f.root->screen(), RootView::Screen::chat);

        ui::ChatView *chat = f.chat();
        QVERIFY(chat);
        QVERIFY(!chat->isShowingChat());
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(chat->welcomeView()->selectProjectButton()));
        QCOMPARE(chat->welcomeView()->selectProjectButton()->text(), QStringLiteral("Choose Project Folder"));
        // The models fetch has answered before the walk: nothing comes up meanwhile.
        QTRY_VERIFY(chat->viewModel().models()->choiceSettled());
        // Its one control comes round again, marked.
        const QList<Stop> welcome = tabWalk(f.window.get());
        QVERIFY2(welcome.size() <= 1, qPrintable(kinds(welcome).join(u" | ")));
        if (QApplication::focusWidget() != chat->welcomeView()->selectProjectButton())
            QTest::keyClick(f.window->windowHandle(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(chat->welcomeView()->selectProjectButton()));
        QTest::keyClick(f.window->windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(chat->welcomeView()->selectProjectButton()));
        QVERIFY(markShows(f.window.get(), QApplication::focusWidget()));

        // Letters only: Return would press the focused button.
        for (const QChar c : QStringLiteral("hiddendraft"))
            QTest::keyClick(f.window->windowHandle(), c.toLatin1());
        QTest::qWait(150); // the input's own refocus after a send
        QCOMPARE(chat->viewModel().newMessage(), QString());
        QVERIFY(chat->viewModel().chatMessages().isEmpty());
        QVERIFY(focusShows(f.window.get()));

        test::TestFolder project;
        f.observer()->setProjectPathManually(project.path());
        QTRY_VERIFY(chat->isShowingChat());
        auto *editor = chat->findChild<ui::ChatTextEditor *>();
        QVERIFY(editor);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(editor->textView()));
        for (const QChar c : QStringLiteral("hello"))
            QTest::keyClick(f.window->windowHandle(), c.toLatin1());
        QCOMPARE(chat->viewModel().newMessage(), QStringLiteral("hello"));
        QVERIFY(!chat->welcomeView()->isVisible());
        QVERIFY(focusShows(f.window.get()));
    }

    // Tab reaches every control of each view in turn and each shows its
    // mark; in the chat input Tab stays a tab character and Ctrl+Tab leaves.
    void theKeyboardReachesEveryControl()
    {
        WindowFixture f(false);
        AuthenticationView *signIn = f.startSignedOut();
        QVERIFY(signIn && QApplication::focusWidget() == signIn->emailField()->entry());
        checkWalk(tabWalk(f.window.get()), {QStringLiteral("Password"), QStringLiteral("Show password"),
                                            QStringLiteral("Sign In or Sign Up"), QStringLiteral("Continue with Google")});

        focusByName(f.window.get(), QStringLiteral("Continue with Google"));
        tandro::test::saveScreenshots(f.window.get(), QStringLiteral("window-sign-in-focus"));

        QTest::keyClicks(signIn->emailField()->entry(), QStringLiteral("ada@example.com"));
        QTest::keyClicks(signIn->passwordField()->entry(), QStringLiteral("pw"));
        QTest::mouseClick(signIn->submitButton(), Qt::LeftButton);
        QTRY_COMPARE(f.root->screen(), RootView::Screen::chat);
        ui::ChatView *chat = f.chat();
        test::TestFolder project;
        f.observer()->setProjectPathManually(project.path());
        QTRY_VERIFY(chat->isShowingChat());
        auto *editor = chat->findChild<ui::ChatTextEditor *>();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(editor->textView()));

        QTest::keyClick(f.window->windowHandle(), Qt::Key_Tab);
        QCOMPARE(chat->viewModel().newMessage(), QStringLiteral("\t"));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(editor->textView()));
        QTest::keyClick(f.window->windowHandle(), Qt::Key_Tab, Qt::ControlModifier);
        QVERIFY(QApplication::focusWidget() != editor->textView());
        QCOMPARE(chat->viewModel().newMessage(), QStringLiteral("\t"));
        QTest::keyClick(f.window->windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(editor->textView()));
        QTest::keyClick(f.window->windowHandle(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(QApplication::focusWidget() != editor->textView());
        QTest::keyClick(f.window->windowHandle(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(editor->textView()));

        QTest::keyClick(f.window->windowHandle(), Qt::Key_Tab, Qt::ControlModifier);
        const QList<Stop> stops = tabWalk(f.window.get());
        checkWalk(stops, {QStringLiteral("Commit Changes"), QStringLiteral("Checkpoints"), QStringLiteral("New Chat"),
                          QStringLiteral("Chat History"), QStringLiteral("Settings"), QStringLiteral("Quit Tandro"),
                          QStringLiteral("Add Context"), QStringLiteral("Model: Select a model"),
                          QStringLiteral("Thinking"), QStringLiteral("Mode: Agent Mode"), QStringLiteral("Chat Stats")});
        // Top to bottom, round from the prompt: the footer, then the header,
        // the messages and the prompt's row; no scroll area is a stop.
        const QStringList order = names(stops);
        QVERIFY2(order.indexOf(QStringLiteral("Chat Stats")) < order.indexOf(QStringLiteral("Commit Changes")) &&
                     order.indexOf(QStringLiteral("Quit Tandro")) < order.indexOf(QStringLiteral("Add Context")),
                 qPrintable(order.join(u" | ")));
        QVERIFY2(!order.contains(QStringLiteral("Messages")), qPrintable(order.join(u" | ")));
        focusByName(f.window.get(), QStringLiteral("Settings"));
        tandro::test::saveScreenshots(f.window.get(), QStringLiteral("window-chat-focus"));
    }

    // The saved chats are a list for the keyboard: the first row takes the
    // focus, Up and Down move (and stop at the ends), Return opens the chat
    // and closes the popover, and the focus goes back.
    void theHistoryRowsMoveWithTheArrowKeys()
    {
        ui::installAccessibility();
        ui::FocusRing::install();
        QWidget host;
        host.resize(400, 300);
        auto *opener = new QPushButton(QStringLiteral("Chat History"), &host);
        host.show();
        host.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host));
        opener->setFocus(Qt::TabFocusReason);
        QList<ChatSummary> sessions;
        for (const QString &title : {QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Third")}) {
            ChatSummary session;
            session.id = QUuid::createUuid();
            session.title = title;
            session.lastMessageAt = QDateTime::currentDateTime();
            sessions << session;
        }
        QString opened;
        auto *popover = new ui::ChatHistoryPopover(sessions, [&opened](const ChatSummary &s) { opened = s.title; });
        popover->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<ui::ChatHistoryPopover> alive(popover);
        popover->popup(opener);
        QTRY_COMPARE(nameOf(QApplication::focusWidget()), QStringLiteral("First"));
        QCOMPARE(QAccessible::queryAccessibleInterface(QApplication::focusWidget())->role(), QAccessible::ListItem);
        const auto press = [](Qt::Key key) {
            QTest::keyClick(QApplication::focusWidget(), key);
            return nameOf(QApplication::focusWidget());
        };
        QCOMPARE(press(Qt::Key_Up), QStringLiteral("First"));
        QCOMPARE(press(Qt::Key_Down), QStringLiteral("Second"));
        QCOMPARE(press(Qt::Key_Down), QStringLiteral("Third"));
        QCOMPARE(press(Qt::Key_Down), QStringLiteral("Third"));
        QCOMPARE(press(Qt::Key_Up), QStringLiteral("Second"));
        QVERIFY(markShows(popover, QApplication::focusWidget()));
        QCOMPARE(press(Qt::Key_Backtab), QStringLiteral("First"));
        QCOMPARE(press(Qt::Key_Tab), QStringLiteral("Second"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(opened, QStringLiteral("Second"));
        QTRY_VERIFY(!alive || !alive->isVisible());
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(opener));
    }

    // The settings sheet with its Shortcuts page, and the commit panel: Tab
    // reaches every control, and each shows its mark. The commit panel opens
    // with the focus inside and Escape closes it.
    void theKeyboardReachesTheSheetsAndPanels()
    {
        ui::installAccessibility();
        WindowFixture f(true);
        test::TestFolder project;
        runGit(project.path(), {QStringLiteral("init"), QStringLiteral("-q")});
        writeFile(project.filePath(QStringLiteral("Sources/App.swift")), "let a = 1\n");
        writeFile(project.filePath(QStringLiteral("README.md")), "# App\n");
        ui::ChatView *chat = f.startInProject(project.path());
        QVERIFY(chat);

        ui::ChatPanels::of(chat->viewModel()).setShowSettings(true);
        QTRY_VERIFY(chat->openSheet() && chat->openSheet()->isVisible());
        QDialog *sheet = chat->openSheet();
        QTRY_VERIFY(QApplication::focusWidget() && sheet->isAncestorOf(QApplication::focusWidget()));
        QCOMPARE(nameOf(QApplication::focusWidget()), QStringLiteral("Back"));
        const QList<Stop> settings = tabWalk(sheet, 80);
        checkWalk(settings, {QStringLiteral("Profile"), QStringLiteral("Billing & Usage"),
                             QStringLiteral("Code Indexing"), QStringLiteral("Memory"), QStringLiteral("Custom Prompts"),
                             QStringLiteral("Chat Models"), QStringLiteral("Custom Providers"),
                             QStringLiteral("Test Generator"), QStringLiteral("Doc Generator"),
                             QStringLiteral("MCP Servers"), QStringLiteral("Tools"), QStringLiteral("Privacy & Data"),
                             QStringLiteral("Shortcuts"), QStringLiteral("Updates")});
        // The page's scroll area is no stop of its own.
        QVERIFY2(!names(settings).contains(QStringLiteral("Profile Page")), qPrintable(names(settings).join(u" | ")));
        focusByName(sheet, QStringLiteral("Shortcuts"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        focusByName(sheet, QStringLiteral("Shortcuts"));
        const QList<Stop> shortcuts = tabWalk(sheet, 80);
        QStringList recorders;
        for (const QString &title : {QStringLiteral("Open Settings"), QStringLiteral("Capture Code"),
                                     QStringLiteral("Stop Generation"), QStringLiteral("New Chat"),
                                     QStringLiteral("Commit Changes"), QStringLiteral("Model Selector")})
            recorders << title << QStringLiteral("Clear ") + title;
        checkWalk(shortcuts, recorders);
        QVERIFY(!names(shortcuts).contains(QStringLiteral("Shortcuts Page")));
        focusByName(sheet, QStringLiteral("Clear New Chat"));
        tandro::test::saveScreenshots(sheet, QStringLiteral("settings-shortcuts-focus"));
        sheet->close();
        QTRY_VERIFY(!ui::ChatPanels::of(chat->viewModel()).showSettings());
        f.window->activateWindow();
        QTRY_VERIFY(f.window->isActiveWindow());

        ui::ChatPanels::of(chat->viewModel()).setShowCommitDialog(true);
        QTRY_VERIFY(openCard());
        ui::PopoverCard *panel = openCard();
        QTRY_VERIFY(holdsFocus(panel));
        QTRY_VERIFY_WITH_TIMEOUT(!chat->viewModel().git()->isLoading(), 20000);
        QCOMPARE(chat->viewModel().git()->changedFiles().size(), 2);
        QTest::qWait(50);
        // The test platform drops the activation as the closed sheet goes.
        panel->activateWindow();
        QTRY_VERIFY(holdsFocus(panel));
        focusByName(panel, QStringLiteral("Close"));
        const QList<Stop> commit = tabWalk(panel);
        // In the order they show: the files between the list's header and the footer.
        const QStringList commitOrder = names(commit);
        QVERIFY2(commitOrder.indexOf(QStringLiteral("All Changes")) < commitOrder.indexOf(QStringLiteral("README.md")) &&
                     commitOrder.indexOf(QStringLiteral("Sources/App.swift")) < commitOrder.indexOf(QStringLiteral("Cancel")),
                 qPrintable(commitOrder.join(u" | ")));
        checkWalk(commit, {QStringLiteral("Commit Message"), QStringLiteral("Changes"), QStringLiteral("All Changes"),
                           QStringLiteral("README.md"), QStringLiteral("Show Changes of README.md"),
                           QStringLiteral("Sources/App.swift"), QStringLiteral("Cancel")});
        // Every stop has a name: the scrolling area is none.
        QVERIFY2(!commitOrder.contains(QString()), qPrintable(kinds(commit).join(u" | ")));
        focusByName(panel, QStringLiteral("Changes"));
        tandro::test::saveScreenshots(panel, QStringLiteral("commit-panel-focus"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!ui::ChatPanels::of(chat->viewModel()).showCommitDialog());
        QTRY_VERIFY(!openCard());
    }

    // The popovers are windows of their own: while open, assistive
    // technology lists them by name and the keys go to them; Escape closes
    // them and the focus returns to the control that opened them. A click
    // outside closes them too, and a click on that control only closes.
    void popoversJoinTheTreeAndTakeTheKeys()
    {
        ui::installAccessibility();
        WindowFixture f(true);
        test::TestFolder project;
        ui::ChatView *chat = f.startInProject(project.path());
        QVERIFY(chat);
        QTRY_VERIFY(chat->viewModel().models()->choiceSettled());
        const QString model = chat->viewModel().models()->selected().name;

        const QList<std::pair<QString, QString>> openers{{QStringLiteral("Chat History"), QStringLiteral("Chat History")},
                                                         {QStringLiteral("Model: ") + model, QStringLiteral("Choose a Model")},
                                                         {QStringLiteral("Checkpoints"), QStringLiteral("Checkpoints")},
                                                         {QStringLiteral("Mode: Agent Mode"), QStringLiteral("Choose a Mode")}};
        for (const auto &[opener, title] : openers) {
            focusByName(f.window.get(), opener);
            QWidget *button = QApplication::focusWidget();
            QVERIFY2(button && nameOf(button) == opener, qPrintable(opener));
            QTest::keyClick(button, Qt::Key_Space);
            QTRY_VERIFY2(openCard(), qPrintable(opener));
            ui::PopoverCard *card = openCard();
            QTRY_VERIFY2(holdsFocus(card), qPrintable(opener));
            QAccessibleInterface *window = treeWindow(card);
            QVERIFY2(window, qPrintable(opener));
            QCOMPARE(window->text(QAccessible::Name), title);
            QCOMPARE(window->role(), QAccessible::Dialog);
            if (opener == QStringLiteral("Chat History"))
                tandro::test::saveScreenshots(card, QStringLiteral("window-history-popover"));

            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            QTRY_VERIFY2(!openCard(), qPrintable(opener));
            QTRY_COMPARE(QApplication::focusWidget(), button);
            QVERIFY(!treeWindow(card));
        }

        QWidget *history = nullptr;
        for (QWidget *widget : f.window->findChildren<QWidget *>())
            if (widget->isVisible() && nameOf(widget) == QStringLiteral("Chat History") && (widget->focusPolicy() & Qt::TabFocus))
                history = widget;
        QVERIFY(history);
        QTest::mouseClick(history, Qt::LeftButton);
        QTRY_VERIFY(openCard());
        QTest::mouseClick(chat->findChild<ui::ChatTextEditor *>()->textView()->viewport(), Qt::LeftButton);
        QTRY_VERIFY(!openCard());
        QVERIFY(!ui::ChatPanels::of(chat->viewModel()).showChatHistory());
        QTest::mouseClick(history, Qt::LeftButton);
        QTRY_VERIFY(openCard());
        QTest::mouseClick(history, Qt::LeftButton);
        QTRY_VERIFY(!openCard());
        QTest::qWait(50);
        QVERIFY(!openCard());
        QVERIFY(!ui::ChatPanels::of(chat->viewModel()).showChatHistory());
    }

    // A change of the application font while the views are open: texts,
    // text fields, editors and symbols take the new scale at once.
};

} // namespace window_focus_test

TANDRO_TEST_ENTRY([](int argc, char *argv[]) -> int {
    return tandro::test::small_screen::runOnTheSmallScreen<window_focus_test::WindowFocusTest>(argc, argv);
})

#include "tst_window_focus.moc"
