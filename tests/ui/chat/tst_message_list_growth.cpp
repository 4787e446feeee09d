// A message list taking a growing answer: a streamed code block measures
// only its new lines, a streamed answer looks as the same answer opened
// whole, and many tool runs sit in blocks.
#include "ScrolledMessageList.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chat/ChatMessageText.h"
#include "ui/chat/CodeBlockView.h"
#include "ui/common/Screenshot.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

using namespace tandro;
using namespace tandro::ui;
using tandro::test::listExecution;
using tandro::test::listMessage;

namespace message_list_test {

class MessageListGrowthTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A code block streamed into an answer measures only the lines that are
    // new or still growing on each change, never the lines above: a block of
    // thousands of lines costs each frame what the frame brought. What it
    // shows in the end is what a block made at once shows.
    void streamedCodeBlockMeasuresOnlyItsNewLines_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("swift") << u"swift"_qs;
        QTest::newRow("plain") << u"text"_qs;
    }
    void streamedCodeBlockMeasuresOnlyItsNewLines()
    {
        QFETCH(QString, language);
        test::VirtualClock clock;
        ChatMessageList list(nullptr, clock);
        ChatMessage answer = listMessage(false, {MessageContent::text(u"Here"_qs)});
        list.setMessages({answer}, true);
        QString code;
        for (int i = 0; i < 1500; ++i)
            code += u"    let v%1 = \"a\\(b)\" /* c */ // \u202E %1\r\n"_qs.arg(i);
        const QString text = u"Here is the file.\n\n```"_qs + language + u"\n"_qs + code;
        auto *part = static_cast<TextPartView *>(list.row(answer.id)->partViews()[0]);
        qsizetype measured = 0;
        int changes = 0;
        for (qsizetype n = 40; n < text.size() + 97; n += 97, ++changes) {
            answer.content = {MessageContent::text(text.first(std::min(n, text.size())))};
            list.setMessages({answer}, true);
            const QList<QWidget *> views = part->elementViews();
            if (auto *block = qobject_cast<CodeBlockView *>(views.constLast())) {
                // At most the lines a piece of 97 characters reaches (a
                // carriage return and line feed are two), and the last one again.
                QVERIFY2(block->rows()->linesMeasured() <= 8, qPrintable(QString::number(block->rows()->linesMeasured())));
                measured += block->rows()->linesMeasured();
            }
        }
        QVERIFY2(measured < 2 * 3000 + 2 * changes, qPrintable(QString::number(measured)));
        auto *streamed = qobject_cast<CodeBlockView *>(part->elementViews().constLast());
        QVERIFY(streamed);
        const CodeBlockView whole(streamed->code(), language);
        // The block taken on piece by piece is the one the whole text parses to.
        const TextPartView fresh(text, false);
        QCOMPARE(part->elements().back(), fresh.elements().back());
        QCOMPARE(streamed->rows()->lineCount(), whole.rows()->lineCount());
        QCOMPARE(streamed->rows()->allText(), whole.rows()->allText());
        for (int line = 0; line < whole.rows()->lineCount(); ++line)
            QCOMPARE(streamed->rows()->styledLine(line), whole.rows()->styledLine(line));
        QCOMPARE(streamed->rows()->sizeHint(), whole.rows()->sizeHint());
    }

    // An answer with a Swift block and a long line of links, streamed in
    // small pieces, looks as it does opened whole, in both appearances.
    void streamedAnswerLooksAsOpenedWhole()
    {
        const QString text = u"Here is the view, see [the guide](https://example.com/guide) and "_qs +
                             u"[a](https://e.x/a) "_qs.repeated(60) + u"\n\n```swift\n"_qs +
                             u"struct CounterView: View {\n    @State private var count = 0 // taps\n"
                             u"    var body: some View { Button(\"Tap \\(count)\") { count += 1 } }\n}\n"_qs.repeated(4) +
                             u"```\nDone."_qs;
        test::VirtualClock clock;
        test::ScrolledMessageList streamed(clock);
        test::ScrolledMessageList whole(clock);
        ChatMessage answer = listMessage(false, {MessageContent::text(QString())});
        streamed.list->setMessages({answer}, true);
        for (qsizetype n = 0; n < text.size(); n += 7) {
            answer.content = {MessageContent::text(text.first(std::min(n + 7, text.size())))};
            streamed.list->setMessages({answer}, true);
            QCoreApplication::processEvents();
        }
        streamed.list->setMessages({answer}, false);
        whole.list->setMessages({answer}, false);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        for (const AppearancePreference appearance : {AppearancePreference::light, AppearancePreference::dark}) {
            Theme::instance().setPreference(appearance);
            QCoreApplication::processEvents();
            QCOMPARE(streamed.area.grab().toImage(), whole.area.grab().toImage());
        }
        Theme::instance().setPreference(AppearancePreference::system);
        QCOMPARE(test::saveScreenshots(&streamed.area, u"streamed-code-and-links"_qs).size(), test::screenshotsPerView());
    }

    // Hundreds of tool runs added one by one: past the first sixteen, the
    // part views sit in blocks of sixteen, so the row's own stack holds a
    // few dozen items, not one per run, and lays out no more per addition.
    void manyToolRunsSitInBlocks()
    {
        test::VirtualClock clock;
        ChatMessageList list(nullptr, clock);
        ChatMessage answer = listMessage(false, {MessageContent::text(u"Running the tools."_qs)});
        list.setMessages({answer}, true);
        for (int i = 0; i < 300; ++i) {
            CommandExecution run = listExecution(u"run_build"_qs, u"run_build"_qs);
            run.toolCallId = u"call_%1"_qs.arg(i);
            run.output = u"Build output %1"_qs.arg(i);
            answer.content.append(MessageContent::commandExecution(run));
            list.setMessages({answer}, true);
        }
        MessageRowView *row = list.row(answer.id);
        QCOMPARE(row->partViews().size(), size_t(301));
        QLayout *body = row->partViews()[0]->parentWidget()->layout();
        QCOMPARE(body->count(), 16 + 285 / 16 + 1);
        // Every run has its view, in order, the last ones in the last block.
        QWidget *last = row->partViews().back();
        QVERIFY(last && last->parentWidget() != row->partViews()[0]->parentWidget());
        QCOMPARE(last->parentWidget()->parentWidget(), row->partViews()[0]->parentWidget());
        // Runs taken away again take their blocks with them.
        answer.content = answer.content.first(20);
        list.setMessages({answer}, true);
        QCOMPARE(body->count(), 16 + 1);
    }
};

} // namespace message_list_test

TANDRO_TEST_GUI_MAIN(message_list_test::MessageListGrowthTest)
#include "tst_message_list_growth.moc"
