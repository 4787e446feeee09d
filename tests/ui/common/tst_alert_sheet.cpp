// Tests of the alert sheet: its answers, button order and looks, height following its texts, screenshots.
#include "Screenshot.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "ui/common/AlertSheet.h"
#include "ui/common/Toolkit.h"

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace tandro;
using namespace tandro::ui;

namespace alert_sheet_test {

namespace {

using Role = AlertSheet::Role;

// The text is also the key: the table's default and target columns are looked up by it through
// AlertSheet::button(), so the texts within one list have to differ.
struct ButtonSpec {
    QString text;
    Role role;
};

// Button lists by name, so that the table reads.
QList<ButtonSpec> buttonsOf(const QString &kind)
{
    // With a lone button every way out is the same answer: the three "ok" rows expect "OK" and
    // Accepted for Enter, Escape and the window's close alike.
    if (kind == u"ok")
        return {{u"OK"_qs, Role::defaultAction}};
    if (kind == u"question")
        return {{u"Cancel"_qs, Role::cancel}, {u"Stash"_qs, Role::defaultAction}};
    // No button here has the default role, so the rows name "Cancel" as the default themselves;
    // Enter then keeps the user signed in.
    if (kind == u"sign out")
        return {{u"Cancel"_qs, Role::cancel}, {u"Sign Out"_qs, Role::destructive}};
    // Nothing here can stand for Escape, which is the case of a sheet that closes without any
    // button having answered.
    if (kind == u"no cancel")
        return {{u"Don't Save"_qs, Role::destructive}, {u"Save"_qs, Role::defaultAction}};
    // An unknown name gives an empty list and no failure at this point, so a misspelt kind in a
    // row leaves the sheet without buttons.
    return {};
}

// What the user does: a key on the focused button, a key sequence, a click
// on a button by its text, or closing the window.
enum class Gesture { enter, escape, tabThenEnter, click, closeWindow };

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table for the slot of
// the same name without that ending, which then runs once per row.
class AlertSheetTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("defaultText"); // set with setDefaultButton; empty: the roles decide
        // The enum travels through the table as an int and is cast back in answers(), so a new
        // gesture needs a value in the enum and a case in the switch there.
        QTest::addColumn<int>("gestureIndex");
        QTest::addColumn<QString>("target");      // the button clicked (Gesture::click)
        QTest::addColumn<QString>("answer");      // the button that closed the sheet; empty: none
        QTest::addColumn<int>("result");
        const int yes = QDialog::Accepted;
        const int no = QDialog::Rejected;
        QTest::newRow("ok: enter") << "ok" << "" << int(Gesture::enter) << "" << "OK" << yes;
        QTest::newRow("ok: escape") << "ok" << "" << int(Gesture::escape) << "" << "OK" << yes;
        QTest::newRow("ok: window closed") << "ok" << "" << int(Gesture::closeWindow) << "" << "OK" << yes;
        QTest::newRow("question: enter") << "question" << "" << int(Gesture::enter) << "" << "Stash" << yes;
        QTest::newRow("question: escape") << "question" << "" << int(Gesture::escape) << "" << "Cancel" << no;
        // Focus starts on Stash, the default, and a single Tab has to land on Cancel; with two
        // buttons it makes no difference in which direction the focus moves.
        QTest::newRow("question: tab to cancel") << "question" << "" << int(Gesture::tabThenEnter) << "" << "Cancel" << no;
        QTest::newRow("question: click") << "question" << "" << int(Gesture::click) << "Stash" << "Stash" << yes;
        QTest::newRow("question: window closed") << "question" << "" << int(Gesture::closeWindow) << "" << "Cancel" << no;
        QTest::newRow("sign out: enter keeps") << "sign out" << "Cancel" << int(Gesture::enter) << "" << "Cancel" << no;
        QTest::newRow("sign out: tab to confirm") << "sign out" << "Cancel" << int(Gesture::tabThenEnter) << ""
                                                  << "Sign Out" << yes;
        QTest::newRow("sign out: click") << "sign out" << "Cancel" << int(Gesture::click) << "Sign Out" << "Sign Out"
                                         << yes;
        // Rejected with an empty answer: the sheet finishes, but buttonClicked must not be
        // emitted.
        QTest::newRow("no cancel: escape") << "no cancel" << "" << int(Gesture::escape) << "" << "" << no;
        QTest::newRow("no cancel: enter") << "no cancel" << "" << int(Gesture::enter) << "" << "Save" << yes;
    }
    // Keys, clicks and the window's close each give one answer, tell it
    // once, close the sheet and delete it.
    void answers()
    {
        // QFETCH finds a column by the variable's name and type, so both have to match addColumn()
        // in answers_data().
        QFETCH(QString, kind);
        QFETCH(QString, defaultText);
        QFETCH(int, gestureIndex);
        const auto gesture = Gesture(gestureIndex);
        QFETCH(QString, target);
        QFETCH(QString, answer);
        QFETCH(int, result);

        // The window is the sheet's parent and outlives the body, so a check that fails and
        // returns early still gets the sheet deleted.
        QWidget window;
        window.resize(480, 360);
        window.show();
        // The sheet deletes itself after closing. The QPointer turns null at that moment, which is
        // what the last check waits for; a plain pointer would dangle.
        QPointer<AlertSheet> sheet = new AlertSheet(AlertSheet::Icon::question, u"Stash All"_qs,
                                                    u"Stash 2 changed files?"_qs, &window);
        for (const ButtonSpec &spec : buttonsOf(kind))
            sheet->addButton(spec.text, spec.role);
        // This has to follow the loop that adds the buttons, as the lookup by text needs the
        // button to exist.
        if (!defaultText.isEmpty())
            sheet->setDefaultButton(sheet->button(defaultText));
        // Both spies are attached before the sheet opens, so that no early or doubled signal
        // escapes the counts below.
        QSignalSpy clicked(sheet.data(), &AlertSheet::buttonClicked);
        QSignalSpy finished(sheet.data(), &QDialog::finished);
        // open() returns at once, where exec() would block in its own event loop and the gesture
        // could never be sent.
        sheet->open();
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        // Focus may come with later events. Waiting for it also guards the uses of focusWidget()
        // below, which would otherwise go through a null pointer.
        QVERIFY(test::spinUntil([&] { return sheet->focusWidget() != nullptr; }));
        // The keyboard starts on the default answer.
        QCOMPARE(sheet->focusWidget(), sheet->defaultButton());

        switch (gesture) {
        case Gesture::enter:
            QTest::keyClick(sheet->focusWidget(), Qt::Key_Return);
            break;
        case Gesture::escape:
            QTest::keyClick(sheet->focusWidget(), Qt::Key_Escape);
            break;
        case Gesture::tabThenEnter:
            QTest::keyClick(sheet->focusWidget(), Qt::Key_Tab);
            // Had Tab left the focus where it was, Enter would press the default button and the
            // row would fail with a misleading answer.
            QVERIFY(sheet->focusWidget() != sheet->defaultButton());
            // Key_Enter is the keypad's key and Key_Return above the main one, so the two cases
            // together cover both.
            QTest::keyClick(sheet->focusWidget(), Qt::Key_Enter);
            break;
        case Gesture::click:
            QTest::mouseClick(sheet->button(target), Qt::LeftButton);
            break;
        case Gesture::closeWindow:
            sheet->close();
            break;
        }

        // The count is read straight after the gesture, with no wait, so the answer has to be
        // given synchronously. Exactly one is required because a button that both answers and
        // closes could tell its result twice.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), result);
        if (answer.isEmpty()) {
            QCOMPARE(clicked.size(), 0);
        } else {
            QCOMPARE(clicked.size(), 1);
            // The signal carries the button itself. Its text must be read before the wait at the
            // end, during which the sheet and its buttons are deleted.
            QCOMPARE(clicked.first().first().value<QPushButton *>()->text(), answer);
        }
        // Hiding is immediate while deletion takes a turn of the event loop, hence a direct check
        // here and a wait on the next line.
        QVERIFY(!sheet->isVisible());
        QVERIFY(test::spinUntil([&] { return sheet.isNull(); }));
    }

    // Cancel first, the main answer last; the default answer on the accent,
    // a destructive one in red (filled only when it is the default).
    void orderAndLooks()
    {
        AlertSheet sheet;
        // This sheet lives on the stack, so it must not delete itself on closing.
        sheet.setAttribute(Qt::WA_DeleteOnClose, false);
        // The buttons are added out of order on purpose: settings, cancel, remove has to come out
        // as cancel, settings, remove. Cancel moves to the front and the others keep the order in
        // which they were added.
        QPushButton *settings = sheet.addButton(u"Open Settings"_qs, Role::defaultAction);
        QPushButton *cancel = sheet.addButton(u"Cancel"_qs, Role::cancel);
        QPushButton *remove = sheet.addButton(u"Remove"_qs, Role::destructive);
        QCOMPARE(sheet.buttons(), (QList<QPushButton *>{cancel, settings, remove}));
        QCOMPARE(sheet.defaultButton(), settings);
        QCOMPARE(sheet.escapeButton(), cancel);
        // The cast gives null for any other class, so the lambda relies on addButton() creating
        // AlertSheetButton objects.
        const auto look = [](QPushButton *button) { return qobject_cast<AlertSheetButton *>(button)->look(); };
        QCOMPARE(look(settings), AlertSheetButton::Look::prominent);
        QCOMPARE(look(cancel), AlertSheetButton::Look::plain);
        QCOMPARE(look(remove), AlertSheetButton::Look::destructive);
        // Moving the default shows that the filled look follows the default and not the role:
        // settings keeps its defaultAction role yet falls back to plain.
        sheet.setDefaultButton(remove);
        QCOMPARE(look(remove), AlertSheetButton::Look::destructiveProminent);
        QCOMPARE(look(settings), AlertSheetButton::Look::plain);
    }

    // The sheet is as tall as its texts need at its width; texts are shown
    // as they stand, markup included.
    void heightFollowsTheTexts()
    {
        // The height is read before the sheet is shown, so alert() has to return it already sized
        // for its texts.
        auto *sheet = AlertSheet::alert(nullptr, u"Error"_qs, u"short"_qs);
        const int shortHeight = sheet->height();
        // One repeat is 66 characters, six make about 400. The height is compared right away, so
        // setMessage() has to resize the sheet itself, without waiting for a layout pass.
        sheet->setMessage(QString(u"A <b>long</b> message that wraps onto several lines of the sheet. "_qs).repeated(6));
        QVERIFY(sheet->height() > shortHeight + 40);
        QCOMPARE(sheet->width(), AlertSheet::sheetWidth);
        // Showing runs the layout, which gives the label the final width and height compared
        // below.
        sheet->show();
        // The label is found by its object name, so renaming it in the sheet breaks this lookup.
        auto *message = sheet->findChild<TextLabel *>(u"alertMessage"_qs);
        QVERIFY(message);
        // At the width it was given, the label is at least as tall as its wrapped text needs, so
        // no line is cut off.
        QVERIFY(message->height() >= message->heightForWidth(message->width()));
        QVERIFY(message->text().contains(u"<b>long</b>"));
        sheet->close();
    }

    void screenshots()
    {
        QWidget window;
        window.resize(520, 400);
        window.show();
        struct Shot {
            const char *name;
            AlertSheet::Icon icon;
            QString title;
            QString message;
            QString kind;
            // Empty leaves the choice of the default button to the roles, as in the table of
            // answers().
            QString defaultText;
        };
        const Shot shots[] = {
            {"alert-sheet-question", AlertSheet::Icon::question, u"Stash All"_qs,
             u"Stash 3 changed files? They can be restored later with git stash pop."_qs, u"question"_qs, {}},
            {"alert-sheet-sign-out", AlertSheet::Icon::warning, u"Sign Out"_qs,
             u"Are you sure you want to sign out? You will need to sign in again to continue."_qs, u"sign out"_qs,
             u"Cancel"_qs},
            {"alert-sheet-ok", AlertSheet::Icon::none, u"Error"_qs, u"Connection test failed. Please check your API key."_qs,
             u"ok"_qs, {}},
        };
        for (const Shot &shot : shots) {
            QPointer<AlertSheet> sheet = new AlertSheet(shot.icon, shot.title, shot.message, &window);
            for (const ButtonSpec &spec : buttonsOf(shot.kind))
                sheet->addButton(spec.text, spec.role);
            if (!shot.defaultText.isEmpty())
                sheet->setDefaultButton(sheet->button(shot.defaultText));
            sheet->open();
            // The number of saved images is compared with the number expected per view, so an
            // image that was not written fails the test.
            QCOMPARE(test::saveScreenshots(sheet, QString::fromLatin1(shot.name)).size(), test::screenshotsPerView());
            // done() ends the sheet without a button. The wait after it makes sure this sheet is
            // gone before the next one opens on the same window.
            sheet->done(QDialog::Rejected);
            QVERIFY(test::spinUntil([&] { return sheet.isNull(); }));
        }
    }
};

} // namespace alert_sheet_test

// The macro supplies main(). The class is declared in a .cpp file, so its moc output has to be
// included after it.
TANDRO_TEST_GUI_MAIN(alert_sheet_test::AlertSheetTest)
#include "tst_alert_sheet.moc"
