// A code block of tens of thousands of lines in the message list: opened
// whole or streamed, it converts, colours and lays out only the rows near
// the view, and still copies and reads out exactly what it shows.
#include "ScrolledMessageList.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chat/CodeBlockView.h"
#include "ui/common/Screenshot.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

using namespace tandro;
using namespace tandro::ui;
using tandro::test::listMessage;

namespace big_code_block_test {

namespace {

constexpr int kLines = 20000;

// Swift of kLines lines: a block comment over three lines near the middle,
// one line with a right-to-left override and one broken by "\r\n".
QString bigSwiftCode()
{
    QString code;
    for (int i = 0; i < (kLines - 8) / 4; ++i) { // four lines each, and eight more
        code += u"struct CounterView%1: View {\n    @State private var count = 0 // taps\n"
                u"    var body: some View { Button(\"Tap \\(count)\") { count += 1 } }\n}\n"_qs.arg(i);
        if (i == 2500)
            code += u"/* a comment\n   over three\n   lines */\n"_qs;
        if (i == 2600)
            code += u"let name = \"\u202Eevil\"\r\n"_qs;
    }
    code += u"let a = 1\nlet b = 2\nlet c = 3\nlet end = 4"_qs;
    return code;
}

// The code as its rows show it: the override by name, every line broken by a line feed.
QString shownCode(QString code)
{
    return code.replace(u"\u202E"_qs, u"⟨U+202E⟩"_qs).replace(u"\r\n"_qs, u"\n"_qs);
}

// The code as a copy of it gives it back: the override itself, every line
// broken by a line feed.
QString copiedCode(QString code) { return code.replace(u"\r\n"_qs, u"\n"_qs); }

CodeBlockView *onlyBlock(const test::ScrolledMessageList &view)
{
    const QList<CodeBlockView *> blocks = view.list->findChildren<CodeBlockView *>();
    return blocks.size() == 1 ? blocks.first() : nullptr;
}

// How many rows of the block the view shows at once, and one more.
int rowsInView(const test::ScrolledMessageList &view, CodeBlockView *block)
{
    const qreal lineHeight = QFontMetricsF(block->rows()->codeFont()).lineSpacing();
    return static_cast<int>(std::ceil(view.area.viewport()->height() / lineHeight)) + 1;
}

void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class BigCodeBlockTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Opened whole and scrolled to its middle, or streamed 8 KB a change
    // with the view following its end, the block lays out a few screens of
    // rows, not its 20,000; what it copies and reads out is all of it,
    // exactly as shown.
    void worksOnlyNearTheView_data()
    {
        QTest::addColumn<bool>("streamed");
        QTest::newRow("opened whole") << false;
        QTest::newRow("streamed") << true;
    }
    void worksOnlyNearTheView()
    {
        QFETCH(bool, streamed);
        test::VirtualClock clock;
        test::ScrolledMessageList view(clock);
        const QString code = bigSwiftCode();
        const QString text = u"Here is the file.\n\n```swift\n"_qs + code;
        ChatMessage answer = listMessage(false, {MessageContent::text(QString())});
        if (streamed) {
            view.list->setMessages({answer}, true);
            constexpr qsizetype kPiece = 8 * 1024;
            qsizetype laidOutBefore = 0;
            for (qsizetype end = kPiece; end < text.size() + kPiece; end += kPiece) {
                answer.content = {MessageContent::text(text.first(std::min(end, text.size())))};
                view.list->setMessages({answer}, true);
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                view.bar()->setValue(view.bar()->maximum());
                settle();
                CodeBlockView *block = onlyBlock(view);
                if (!block)
                    continue;
                // A change measures the lines it brought (8 KB hold fewer
                // than 300) and lays out at most the rows in view again.
                QVERIFY2(block->rows()->linesMeasured() <= 300, qPrintable(QString::number(block->rows()->linesMeasured())));
                const qsizetype laidOut = block->rows()->rowsLaidOut() - laidOutBefore;
                QVERIFY2(laidOut <= 2 * rowsInView(view, block), qPrintable(QString::number(laidOut)));
                laidOutBefore = block->rows()->rowsLaidOut();
            }
            view.list->setMessages({answer}, false);
        } else {
            answer.content = {MessageContent::text(text)};
            view.list->setMessages({answer}, false);
        }
        settle();
        CodeBlockView *block = onlyBlock(view);
        QVERIFY(block);
        // The message parser breaks every line with a line feed, "\r\n" too.
        QCOMPARE(block->code(), QString(code).replace(u'\r', u'\n'));
        QCOMPARE(block->rows()->lineCount(), kLines + 1);
        // To the middle of the block.
        const int blockTop = block->mapTo(view.list, QPoint(0, 0)).y();
        const qsizetype laidOutBefore = block->rows()->rowsLaidOut();
        view.bar()->setValue(blockTop + block->height() / 2);
        settle();
        const int visible = rowsInView(view, block);
        const qsizetype laidOut = block->rows()->rowsLaidOut() - laidOutBefore;
        QVERIFY2(laidOut > 0 && laidOut <= 2 * visible, qPrintable(QString::number(laidOut)));
        if (!streamed) // the end it opened at, and the middle
            QVERIFY2(block->rows()->rowsLaidOut() <= 4 * visible, qPrintable(QString::number(block->rows()->rowsLaidOut())));
        // The rows in view are coloured as Swift.
        QVERIFY(!block->rows()->styledLine(kLines / 2).runs.isEmpty());

        const QString shown = shownCode(block->code());
        QCOMPARE(block->rows()->allText(), shown); // what assistive technology reads
        QGuiApplication::clipboard()->clear();
        block->rows()->selectAll();
        block->rows()->copySelection();
        QCOMPARE(QGuiApplication::clipboard()->text(), copiedCode(block->code()));
    }

    // A block given the code itself copies it whole as the model wrote it,
    // its carriage return before a line feed breaking the line with it.
    void copiesTheWholeCode()
    {
        const QString code = bigSwiftCode();
        CodeBlockView block(code, u"swift"_qs);
        QCOMPARE(block.rows()->lineCount(), kLines);
        QGuiApplication::clipboard()->clear();
        block.rows()->selectAll();
        block.rows()->copySelection();
        QCOMPARE(QGuiApplication::clipboard()->text(), copiedCode(code));
        QCOMPARE(block.rows()->rowsLaidOut(), 0); // never shown, never laid out
    }

    // A block of megabytes opened at its end shows its last rows at once,
    // plain, and colours them a few turns of the event loop later, once the
    // code before them has been passed a part at a time.
    void farRowsColouredTurnsLater()
    {
        test::VirtualClock clock;
        test::ScrolledMessageList view(clock);
        QString code = bigSwiftCode();
        code = code.repeated(4); // 2.8 M characters: passed in three parts
        const ChatMessage answer = listMessage(false, {MessageContent::text(u"Here is the file.\n\n```swift\n"_qs + code)});
        view.list->setMessages({answer}, false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        view.bar()->setValue(view.bar()->maximum());
        QCoreApplication::processEvents();
        CodeBlockView *block = onlyBlock(view);
        QVERIFY(block);
        CodeBlockRows *rows = block->rows();
        QVERIFY(rows->rowsLaidOut() > 0);
        QVERIFY2(rows->colouredUpTo() < rows->code().lastIndexOf(u'\n'), qPrintable(QString::number(rows->colouredUpTo())));
        const qsizetype plainRows = rows->rowsLaidOut();
        QVERIFY(test::spinUntil([&] { return rows->colouredUpTo() >= rows->code().lastIndexOf(u'\n'); }, 20000));
        settle();
        // The rows shown plain were laid out again, coloured.
        QVERIFY2(rows->rowsLaidOut() >= 2 * plainRows - 2, qPrintable(QString::number(rows->rowsLaidOut())));
        QVERIFY(!rows->styledLine(rows->lineCount() - 2).runs.isEmpty());
        QCOMPARE(test::saveScreenshots(&view.area, u"big-code-block-end"_qs).size(), test::screenshotsPerView());
    }

    // The middle of a big block, scrolled to: coloured, the view's width.
    void screenshotOfTheMiddle()
    {
        test::VirtualClock clock;
        test::ScrolledMessageList view(clock);
        const ChatMessage answer =
            listMessage(false, {MessageContent::text(u"Here is the file.\n\n```swift\n"_qs + bigSwiftCode())});
        view.list->setMessages({answer}, false);
        settle();
        CodeBlockView *block = onlyBlock(view);
        QVERIFY(block);
        // The comment over three lines in the middle of the view.
        const qreal lineHeight = QFontMetricsF(block->rows()->codeFont()).lineSpacing();
        const int comment = static_cast<int>(block->rows()->code().first(block->rows()->code().indexOf(u"/* a comment"_qs)).count(u'\n'));
        const int blockTop = block->mapTo(view.list, QPoint(0, 0)).y();
        view.bar()->setValue(blockTop + CodeBlockRows::padding + static_cast<int>(comment * lineHeight) - 250);
        settle();
        QCOMPARE(test::saveScreenshots(&view.area, u"big-code-block-middle"_qs).size(), test::screenshotsPerView());
    }
};

} // namespace big_code_block_test

TANDRO_TEST_GUI_MAIN(big_code_block_test::BigCodeBlockTest)
#include "tst_big_code_block.moc"
