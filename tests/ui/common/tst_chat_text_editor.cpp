// Tests of the chat text editor: focus, Return and Shift+Return, Escape, Tab and arrows, input composition.
#include "Screenshot.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "ui/common/ChatTextEditor.h"

#include <QApplication>
#include <QClipboard>
#include <QTextBlock>
#include <QInputMethodEvent>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace tandro;
using namespace tandro::ui;

namespace {

// An editor in a shown window, as the chat input places it.
struct Fixture {
    // Members are destroyed in reverse order, so the clock outlives the window and the editor that
    // runs on it.
    test::VirtualClock clock;
    QWidget window;
    // The window owns the editor once the layout has taken it in, so it is never deleted here.
    ChatTextEditor *editor;
    int submits = 0;
    // One entry for each change callback, each holding the whole text and not the part that was
    // typed.
    QStringList changes;

    explicit Fixture(const QString &text = {})
    {
        auto *layout = new QVBoxLayout(&window);
        editor = new ChatTextEditor(text, u"Ask anything…"_qs, QApplication::font(), 6, clock);
        layout->addWidget(editor);
        // The stretch takes the spare height, which leaves the editor at the height it asks for.
        layout->addStretch();
        // Both callbacks capture this, so a fixture has to stay where it was built; its QWidget
        // member already forbids copying it.
        editor->setOnSubmit([this] { ++submits; });
        editor->setOnTextChange([this](const QString &t) { changes.append(t); });
        window.resize(360, 300);
        window.show();
        QCoreApplication::processEvents();
    }
    QPlainTextEdit *view() const { return editor->textView(); }
    // Sends a key press straight to the text view, whether it has focus or not, and returns
    // whether the press was consumed. An unconsumed key would go on to the parent widgets.
    bool key(int key, Qt::KeyboardModifiers mods = {})
    {
        // A real key press carries text as well, and Qt's editor inserts a tab from that text;
        // without "\t" the Tab test would insert nothing.
        const QString text = key == Qt::Key_Return ? u"\r"_qs : key == Qt::Key_Tab ? u"\t"_qs : QString();
        QKeyEvent event(QEvent::KeyPress, key, mods, text);
        QApplication::sendEvent(view(), &event);
        QCoreApplication::processEvents();
        return event.isAccepted();
    }
};

} // namespace

class ChatTextEditorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void takesFocusWhenShown()
    {
        Fixture f;
        QCoreApplication::processEvents();
        // The fixture never asks for focus, so the editor must have taken it by itself.
        QVERIFY(f.view()->hasFocus());
    }

    void returnSubmitsAndRefocuses()
    {
        Fixture f(u"hello"_qs);
        // This replaces the fixture's callback, so it has to do the counting itself.
        f.editor->setOnSubmit([&f] {
            ++f.submits;
            f.window.setFocus(); // the owner moves the focus away while sending
        });
        QVERIFY(f.key(Qt::Key_Return));
        QCOMPARE(f.submits, 1);
        QCOMPARE(f.editor->text(), u"hello"_qs); // no newline
        QVERIFY(!f.view()->hasFocus());
        // The focus comes back 100 after the submit on the virtual clock: not yet at 99, and with
        // the next step of 1 it is there.
        f.clock.advance(Duration(99));
        QVERIFY(!f.view()->hasFocus());
        f.clock.advance(Duration(1));
        QVERIFY(f.view()->hasFocus());
    }

    void shiftReturnInsertsALineFeed()
    {
        Fixture f;
        QTest::keyClicks(f.view(), u"a"_qs);
        // Qt's own editor answers Shift+Return with a line separator, U+2028, while the owner has
        // to get a plain line feed.
        f.key(Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(f.view(), u"b"_qs);
        QCOMPARE(f.submits, 0);
        QCOMPARE(f.editor->text(), u"a\nb"_qs);
        QCOMPARE(f.changes.last(), u"a\nb"_qs);
    }

    void escapeIsConsumedWithoutCallback()
    {
        Fixture f(u"x"_qs);
        // Escape is taken even with no callback set, so it does not reach the window around the
        // editor.
        QVERIFY(f.key(Qt::Key_Escape));
        int escapes = 0;
        f.editor->setOnEscape([&] { ++escapes; });
        QVERIFY(f.key(Qt::Key_Escape));
        QCOMPARE(escapes, 1);
    }

    void tabAndArrowsGoToTheOwnerFirst()
    {
        Fixture f(u"one\ntwo"_qs);
        // No callbacks: the caret moves and Tab inserts a tab character.
        f.key(Qt::Key_Up);
        QCOMPARE(f.view()->textCursor().blockNumber(), 0);
        f.key(Qt::Key_Down);
        QCOMPARE(f.view()->textCursor().blockNumber(), 1);
        // The caret began at the end of "two", column 3. Up and Down kept that column, so the tab
        // lands at the end of the text.
        f.key(Qt::Key_Tab);
        QCOMPARE(f.editor->text(), u"one\ntwo\t"_qs);

        // Callbacks that decline leave the default behaviour.
        int ups = 0;
        // False means "not mine": the callback is told, and the caret still moves up to the first
        // line.
        f.editor->setOnArrowUp([&] { ++ups; return false; });
        f.key(Qt::Key_Up);
        QCOMPARE(ups, 1);
        QCOMPARE(f.view()->textCursor().blockNumber(), 0);

        // Callbacks that consume stop it.
        f.editor->setOnArrowDown([] { return true; });
        f.editor->setOnTab([] { return true; });
        f.key(Qt::Key_Down);
        QCOMPARE(f.view()->textCursor().blockNumber(), 0);
        f.key(Qt::Key_Tab);
        QCOMPARE(f.editor->text(), u"one\ntwo\t"_qs);
    }

    void neverSubmitsWhileComposing()
    {
        Fixture f;
        // This sets preedit text, which the view displays but which is not yet part of the
        // document.
        QInputMethodEvent compose(u"にほ"_qs, {});
        QApplication::sendEvent(f.view(), &compose);
        // During composition Return belongs to the input method, where it confirms the candidate,
        // so it must not send a half-written message.
        f.key(Qt::Key_Return);
        QCOMPARE(f.submits, 0);
        // An event without preedit text ends the composition, and its commit string enters the
        // document. From then on Return submits again.
        QInputMethodEvent commit;
        commit.setCommitString(u"日本"_qs);
        QApplication::sendEvent(f.view(), &commit);
        QCOMPARE(f.editor->text(), u"日本"_qs);
        f.key(Qt::Key_Return);
        QCOMPARE(f.submits, 1);
    }

    void ownerUpdates()
    {
        Fixture f;
        QTest::keyClicks(f.view(), u"draft text"_qs);
        // Ten characters typed, ten callbacks: one for each key.
        QCOMPARE(f.changes.size(), 10);
        QVERIFY(!f.editor->isPlaceholderShown());
        const int typedHeight = f.editor->sizeHint().height();

        // Equal text: the user's selection survives.
        QTextCursor cursor = f.view()->textCursor();
        // The anchor stays at 0 and the position moves to 5, which selects "draft". Rewriting the
        // document with the same text would lose this selection.
        cursor.setPosition(0);
        cursor.setPosition(5, QTextCursor::KeepAnchor);
        f.view()->setTextCursor(cursor);
        f.editor->setText(u"draft text"_qs);
        QCOMPARE(f.view()->textCursor().selectedText(), u"draft"_qs);

        // The owner clears the text after sending: caret at 0, placeholder back,
        // no change callback for it.
        f.editor->setText(QString());
        QCOMPARE(f.view()->toPlainText(), QString());
        QCOMPARE(f.view()->textCursor().position(), 0);
        QVERIFY(f.editor->isPlaceholderShown());
        // Still the ten from typing: setText() does not report back to the owner what the owner
        // has just set.
        QCOMPARE(f.changes.size(), 10);
        // An empty editor is as tall as one with a single line, so the input does not jump when it
        // is cleared.
        QCOMPARE(f.editor->sizeHint().height(), typedHeight);

        // Replaced text puts the caret at the end.
        f.editor->setText(u"new 😀"_qs);
        // Positions count UTF-16 units: four for "new " and two for the emoji, so the caret is at
        // 6.
        QCOMPARE(f.view()->textCursor().position(), u"new 😀"_qs.size());
    }

    void growsToSixLinesThenScrolls()
    {
        Fixture f;
        const qreal line = f.editor->lineHeight();
        QCOMPARE(f.editor->maxHeight(), 6 * line + 4);
        const int one = f.editor->sizeHint().height();
        // The hint is in whole pixels and the line height may be a fraction, so they can differ by
        // up to 1.
        QVERIFY(qAbs(one - line) <= 1);
        QString text = u"1"_qs;
        for (int lines = 2; lines <= 6; ++lines) {
            text += u"\n"_qs + QString::number(lines);
            f.editor->setText(text);
            QCoreApplication::processEvents();
            // The tolerance grows by half a pixel per line, as rounding can add up: 2 pixels for
            // two lines, 4 for six.
            QVERIFY2(qAbs(f.editor->sizeHint().height() - lines * line) <= 1.0 + lines * 0.5,
                     qPrintable(QString::number(f.editor->sizeHint().height())));
            QVERIFY(!f.editor->isScrollerShown()); // six lines fit exactly: no scroller
        }
        for (int lines = 7; lines <= 12; ++lines)
            text += u"\n"_qs + QString::number(lines);
        f.editor->setText(text);
        // The second round handles what was posted while the first one ran.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // The limit is rounded up: with a line height of 17.3 it is 6 * 17.3 + 4 = 107.8, so the
        // hint is 108.
        QCOMPARE(f.editor->sizeHint().height(), qCeil(f.editor->maxHeight()));
        QVERIFY(f.editor->isScrollerShown());
        QScrollBar *bar = f.view()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum()); // the end is in view
    }

    void disabledKeepsTextSelectable()
    {
        Fixture f(u"locked"_qs);
        f.editor->setInputDisabled(true);
        QTest::keyClicks(f.view(), u"x"_qs);
        QCOMPARE(f.editor->text(), u"locked"_qs);
        // Disabled input blocks typing but not the mouse, so the text can still be selected.
        QVERIFY(f.view()->textInteractionFlags() & Qt::TextSelectableByMouse);
        f.editor->setInputDisabled(false);
        QTest::keyClicks(f.view(), u"!"_qs);
        QCOMPARE(f.editor->text(), u"locked!"_qs);
    }

    void focusRequest()
    {
        Fixture f;
        f.window.setFocus();
        QVERIFY(!f.view()->hasFocus());
        // The focus has to move within the call, as no events are processed before the check.
        f.editor->focusEditor();
        QVERIFY(f.view()->hasFocus());
    }

    // A long line is held in pieces of bounded length, cut where no
    // character, letter with its marks or emoji sequence falls apart, and
    // read back as the text it was: line breaks only where the text had
    // them, every caret offset reached as itself.
    void longLinesAreHeldInPiecesAndReadBackWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // A row without an expected text must read back as it was given. isNull() tells the
        // omitted argument from an expected text that is merely empty.
        const auto row = [](const char *name, const QString &text, QString expected = {}) {
            QTest::newRow(name) << text << (expected.isNull() ? text : expected);
        };
        // The emoji's two halves are at offsets 2047 and 2048, so a cut at 2048 would tear the
        // surrogate pair.
        row("a pair across the cut", QString(2047, u'x') + u"😀"_qs + QString(6000, u'y'));
        // The letter is at 2045 and its marks at 2046 to 2048; a cut at 2048 would move the last
        // mark to the next piece.
        row("marks across the cut", QString(2045, u'x') + u"e\u0301\u0302\u0303"_qs + QString(6000, u'y'));
        // Four emoji and three joiners make 11 units, from 2044 to 2054, so a cut at 2048 would
        // fall inside the second emoji.
        row("an emoji sequence across the cut", QString(2044, u'x') + u"👨‍👩‍👧‍👦"_qs + QString(6000, u'y'));
        row("exactly the longest block", QString(4096, u'x'));
        // With 4096 as the longest piece allowed below, this line needs a second one, while the
        // row before still fits into one.
        row("one over it", QString(4097, u'x'));
        row("long lines between short ones", u"first\n"_qs + QString(9000, u'a') + u"\n\n"_qs + QString(9000, u'b')
                                                 + u"\nlast"_qs);
        row("breaks of every kind", QString(5000, u'a') + u"\r\n"_qs + QString(5000, u'b') + u"\r"_qs
                                        + QString(5000, u'c') + QChar(QChar::ParagraphSeparator) + u"d"_qs,
            QString(5000, u'a') + u'\n' + QString(5000, u'b') + u'\n' + QString(5000, u'c') + u"\nd"_qs);
        // QPlainTextEdit's toPlainText() gives a space for the no-break space and a line feed for
        // U+2028, so the editor cannot use it alone to read the text back.
        row("spaces and separators kept", (u"no\u00a0break and a\u2028line "_qs).repeated(1200));
    }
    void longLinesAreHeldInPiecesAndReadBackWhole()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        Fixture f;
        f.editor->setText(text);
        // Before any edit the text is returned exactly as it was set, "\r\n" included, so it is
        // compared with text and not with expected.
        QCOMPARE(f.editor->text(), text);
        QTextDocument *doc = f.view()->document();
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            const QString piece = block.text();
            QVERIFY2(piece.size() <= 4096, qPrintable(QString::number(piece.size())));
            // Empty lines are blocks too, and an empty string has no first or last character to
            // look at.
            if (!piece.isEmpty()) {
                // A piece must not begin with the second half of a pair or with a mark, nor end
                // with the first half of a pair or with a joiner.
                QVERIFY(!piece.front().isLowSurrogate() && !piece.front().isMark());
                QVERIFY(!piece.back().isHighSurrogate() && piece.back() != QChar(0x200D));
            }
        }
        // An edit reads the document back: the text as it was written.
        f.key(Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(f.view(), u"!"_qs);
        QCOMPARE(f.changes.constLast(), expected + u'!');
        // The caret is counted in the owner's text, so the boundaries between pieces must not add
        // to it.
        QCOMPARE(f.editor->caretPosition(), expected.size() + 1);
        // Every offset is a caret position of its own, and back.
        for (qsizetype offset = 0; offset <= expected.size(); offset += offset % 2048 > 2030 ? 1 : 7) {
            f.editor->setCaretPosition(offset);
            QCOMPARE(f.editor->caretPosition(), offset);
        }
        f.view()->selectAll();
        f.view()->copy();
        // Copying must not put line breaks where one piece ends and the next begins.
        QCOMPARE(QGuiApplication::clipboard()->text(), expected + u'!');
        // The clipboard is shared beyond this test, so the long text is not left in it.
        QGuiApplication::clipboard()->clear();
    }

    void screenshots()
    {
        Fixture empty;
        // The fixture's window is 300 tall; it is lowered to fit the editor closely in the
        // picture.
        empty.window.resize(360, 60);
        QCOMPARE(test::saveScreenshots(&empty.window, u"chat_text_editor_empty"_qs).size(), test::screenshotsPerView());
        Fixture filled(u"Explain the @ContentView.swift layout\nand add a counter label"_qs);
        filled.window.resize(360, 80);
        QCOMPARE(test::saveScreenshots(&filled.window, u"chat_text_editor_text"_qs).size(), test::screenshotsPerView());
    }
};

TANDRO_TEST_GUI_MAIN(ChatTextEditorTest)
#include "tst_chat_text_editor.moc"
