// Tests of a very long line in the chat input: it stays the user's text through every edit, and screenshots.
#include "support/TestMain.h"
#include "ui/chat/ChatInputView.h"
#include "ui/common/ChatTextEditor.h"
#include "ui/common/Screenshot.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>

using namespace tandro;
using namespace tandro::ui;

namespace chat_input_long_line_test {

namespace {

// The chat input in a window, its text bound to an owner as the chat binds it.
struct LongLineFixture {
    QWidget window;
    ChatInputView *field;
    QString owner;

    LongLineFixture()
    {
        window.resize(480, 260);
        field = new ChatInputView(ChatInputView::Services{}, &window);
        field->setGeometry(0, 20, 480, 220);
        field->setOnTextChange([this](const QString &t) { owner = t; });
        field->setPlaceholder(u"Ask anything, or use @ to add context..."_qs);
        window.show();
        view()->setFocus();
        settle();
    }
    QPlainTextEdit *view() const { return field->editor()->textView(); }
    void settle()
    {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }
    void key(int key, Qt::KeyboardModifiers mods = {})
    {
        QTest::keyClick(view(), Qt::Key(key), mods);
        settle();
    }
    void paste(const QString &text)
    {
        auto *mime = new QMimeData;
        mime->setText(text);
        QGuiApplication::clipboard()->setMimeData(mime);
        key(Qt::Key_V, Qt::ControlModifier);
    }
    QString copied()
    {
        key(Qt::Key_C, Qt::ControlModifier);
        return QGuiApplication::clipboard()->text();
    }
    // No block of the document, the view's unit of layout, holds more than
    // a bounded piece of a line.
    bool piecesBounded() const
    {
        for (QTextBlock block = view()->document()->begin(); block.isValid(); block = block.next()) {
            if (block.length() - 1 > 4096)
                return false;
        }
        return true;
    }
    // The text offset where the second block of the document starts.
    qsizetype secondPieceOffset() const
    {
        QTextCursor cursor = view()->textCursor();
        cursor.setPosition(view()->document()->firstBlock().next().position());
        view()->setTextCursor(cursor);
        return field->editor()->caretPosition();
    }
};

// A one-line paste of 90 KB: words, with an emoji and a letter with its
// mark now and then, and no-break spaces.
QString longLine()
{
    QString line;
    for (int i = 0; line.size() < 90'000; ++i)
        line += i % 40 == 39 ? u"and 😀 e\u0301 then\u00a0on "_qs : u"word%1 "_qs.arg(i);
    return line;
}

} // namespace

class ChatInputLongLineTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A long line pasted, typed at, cut into two lines and joined again,
    // cleared and brought back stays the user's exact text at every step
    // (what the owner keeps as draft and sends, and what a copy gives),
    // the caret and the keys working on it as on a short line, and the
    // field never holding more than a bounded piece of it as one block.
    void aLongLineStaysTheUsersTextThroughEveryEdit()
    {
        LongLineFixture f;
        const QString line = longLine();
        QTest::keyClicks(f.view(), u"Start: "_qs);
        f.paste(line);
        QString expected = u"Start: "_qs + line;
        QCOMPARE(f.owner, expected);
        QCOMPARE(f.field->text(), expected);
        QVERIFY(f.piecesBounded());
        QVERIFY(f.view()->document()->blockCount() > 20);

        // The paste is one undo step, and comes back whole.
        f.key(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(f.owner, u"Start: "_qs);
        f.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(f.owner, expected);

        // Typing at the end of the line; the caret ends there, in view.
        f.key(Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(f.view(), u" end"_qs);
        f.settle();
        expected += u" end"_qs;
        QCOMPARE(f.owner, expected);
        QCOMPARE(f.field->editor()->caretPosition(), expected.size());
        QVERIFY(f.view()->viewport()->rect().contains(f.view()->cursorRect().center()));

        // Where one piece ends and the next starts the keys act on the text:
        // each arrow moves a character, Backspace and Delete remove one.
        const qsizetype seam = f.secondPieceOffset();
        QVERIFY(seam > 0 && !expected[seam - 1].isSurrogate() && !expected[seam].isSurrogate() && !expected[seam].isMark());
        f.key(Qt::Key_Left);
        QCOMPARE(f.field->editor()->caretPosition(), seam - 1);
        f.key(Qt::Key_Right);
        f.key(Qt::Key_Right);
        QCOMPARE(f.field->editor()->caretPosition(), seam + 1);
        f.key(Qt::Key_Left, Qt::ShiftModifier);
        f.key(Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(f.copied(), expected.mid(seam - 1, 2));
        f.field->editor()->setCaretPosition(seam);
        f.key(Qt::Key_Backspace);
        expected.remove(seam - 1, 1);
        QCOMPARE(f.owner, expected);
        // The caret at the end of the piece before the seam, as a click
        // after its last line puts it.
        QTextCursor atEnd = f.view()->textCursor();
        atEnd.setPosition(f.view()->document()->firstBlock().next().position() - 1);
        f.view()->setTextCursor(atEnd);
        const qsizetype before = f.field->editor()->caretPosition();
        f.key(Qt::Key_Delete);
        expected.remove(before, 1);
        QCOMPARE(f.owner, expected);
        QVERIFY(f.piecesBounded());

        // A line break inside the line, then Backspace joins the two again.
        f.field->editor()->setCaretPosition(50'000);
        f.key(Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(f.owner, expected.first(50'000) + u'\n' + expected.sliced(50'000));
        f.key(Qt::Key_Backspace);
        QCOMPARE(f.owner, expected);
        // An input method may commit a line break too, in the middle of a piece.
        f.field->editor()->setCaretPosition(50'000);
        QInputMethodEvent commit;
        commit.setCommitString(u"a\nb"_qs);
        QApplication::sendEvent(f.view(), &commit);
        f.settle();
        QCOMPARE(f.owner, expected.first(50'000) + u"a\nb"_qs + expected.sliced(50'000));
        f.key(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(f.owner, expected);
        QVERIFY(f.piecesBounded());

        // Select All and Delete; Undo brings the line back, Redo clears it.
        f.key(Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(f.copied(), expected);
        f.key(Qt::Key_Delete);
        QCOMPARE(f.owner, QString());
        QVERIFY(f.field->editor()->isPlaceholderShown());
        f.key(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(f.owner, expected);
        QVERIFY(f.piecesBounded());
        f.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(f.owner, QString());

        // A draft of one line of 900 KB, given by the owner.
        const QString draft = line.repeated(10);
        f.field->setText(draft);
        f.settle();
        QCOMPARE(f.field->text(), draft);
        QVERIFY(f.piecesBounded());
        f.key(Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(f.copied(), draft);
        f.key(Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(f.field->editor()->caretPosition(), draft.size());
        QVERIFY(f.field->editor()->isScrollerShown());
        QGuiApplication::clipboard()->clear();
    }

    void screenshots()
    {
        LongLineFixture f;
        f.field->setText(longLine());
        f.field->editor()->setCaretPosition(1000);
        f.settle();
        QCOMPARE(test::saveScreenshots(f.field, u"chat-input-long-line"_qs).size(), test::screenshotsPerView());
    }
};

} // namespace chat_input_long_line_test

TANDRO_TEST_GUI_MAIN(chat_input_long_line_test::ChatInputLongLineTest)
#include "tst_chat_input_long_line.moc"
