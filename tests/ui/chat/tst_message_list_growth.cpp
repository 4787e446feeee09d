// A message list taking a growing answer: a streamed code block measures
// only its new lines, a streamed answer looks as the same answer opened
// whole, and many tool runs sit in blocks, an added run asking only its own
// block again and a changed one only its own view.
#include "ScrolledMessageList.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chat/ChatMessageText.h"
#include "ui/chat/CodeBlockView.h"
#include "ui/common/MentionStyledText.h"
#include "ui/common/Screenshot.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

using namespace tandro;
using namespace tandro::ui;
using tandro::test::listExecution;
using tandro::test::listMessage;

namespace message_list_test {

// A part view that counts the times a layout asks its height for a width,
// and whose height can change.
class CountingPart final : public QWidget {
public:
    static inline int asked = 0;
    int extra = 0;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        ++asked;
        return (width < 200 ? 40 : 20) + extra;
    }
    QSize sizeHint() const override { return {300, heightForWidth(300)}; }
};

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
    // part views sit in blocks of sixteen and the blocks in groups of
    // sixteen, so the row's own stack holds a few items, not one per run,
    // and lays out no more per addition.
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
        QCOMPARE(body->count(), 16 + 2); // 18 blocks in two groups
        // Every run has its view, in order, the last ones in the last block.
        QWidget *last = row->partViews().back();
        QVERIFY(last && last->parentWidget() != row->partViews()[0]->parentWidget());
        QWidget *group = last->parentWidget()->parentWidget();
        QCOMPARE(group->layout()->count(), 2);
        QCOMPARE(group->parentWidget(), row->partViews()[0]->parentWidget());
        // Runs taken away again take their blocks with them.
        answer.content = answer.content.first(20);
        list.setMessages({answer}, true);
        QCOMPARE(body->count(), 16 + 1);
        // Shown, the runs on either side of the first block's edge sit as
        // far apart as any two.
        test::ScrolledMessageList shown(clock);
        shown.list->setMessages({answer}, false);
        QTRY_VERIFY(shown.list->row(answer.id)->isBuilt());
        MessageRowView *shownRow = shown.list->row(answer.id);
        const auto top = [shownRow](size_t i) { return shownRow->partViews()[i]->mapTo(shownRow, QPoint()).y(); };
        QTRY_COMPARE(top(17) - top(16), top(16) - top(15));
        shown.bar()->setValue(shown.bar()->maximum());
        QCoreApplication::processEvents();
        QCOMPARE(test::saveScreenshots(&shown.area, u"tool-runs-across-blocks"_qs).size(), test::screenshotsPerView());
    }

    // A run added to an answer of hundreds asks the heights of the parts of
    // its own block, not of every part before it (which each frame of a
    // long agent run paid once per part, for every width its row's stacks
    // tried). A part that grows still grows its block and its row.
    void addedRunAsksOnlyItsBlock()
    {
        test::VirtualClock clock;
        test::ScrolledMessageList shown(clock);
        MessagePartViewKind counting{
            [](const MessageContent &, const MessagePartContext &) -> QWidget * { return new CountingPart; },
            [](QWidget *, const MessageContent &, const MessagePartContext &) { return true; }};
        shown.list->partViews().setKind(MessageContent::Kind::commandExecution, counting);
        ChatMessage answer = listMessage(false, {MessageContent::text(u"Running the tools."_qs)});
        shown.list->setMessages({answer}, true);
        QCoreApplication::processEvents();
        int mostAsked = 0;
        for (int i = 0; i < 240; ++i) {
            answer.content.append(MessageContent::commandExecution(listExecution(u"run_build"_qs, u"run_build"_qs)));
            CountingPart::asked = 0;
            shown.list->setMessages({answer}, true);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            shown.bar()->setValue(shown.bar()->maximum());
            QCoreApplication::processEvents();
            if (i >= 40)
                mostAsked = std::max(mostAsked, CountingPart::asked);
        }
        // The first sixteen parts sit in the row's own stack; then one block.
        QVERIFY2(mostAsked <= 8 * 32, qPrintable(QString::number(mostAsked)));
        // The last run's view shows on the next turn of the event loop.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        MessageRowView *row = shown.list->row(answer.id);
        const std::vector<QWidget *> &views = row->partViews();
        QCOMPARE(views.size(), size_t(241));
        // Each part has the height it asks for, one under the other, and the
        // row holds them all.
        const auto bottomInRow = [row](QWidget *view) { return view->mapTo(row, QPoint(0, view->height())).y(); };
        for (size_t i = 2; i < views.size(); ++i) {
            QCOMPARE(views[i]->height(), views[i]->heightForWidth(views[i]->width()));
            QCOMPARE(views[i]->mapTo(row, QPoint()).y(), bottomInRow(views[i - 1]) + kMessageListSpacing);
        }
        QVERIFY(bottomInRow(views.back()) <= row->height());
        // A part in an early block that grows moves the parts after it down.
        auto *grown = static_cast<CountingPart *>(views[40]);
        const int rowHeight = row->height();
        const int lastTop = views.back()->mapTo(row, QPoint()).y();
        grown->extra = 30;
        grown->updateGeometry();
        QTRY_COMPARE(row->height(), rowHeight + 30);
        QCOMPARE(views.back()->mapTo(row, QPoint()).y(), lastTop + 30);
        QCOMPARE(grown->height(), grown->heightForWidth(grown->width()));
    }

    // A changed part of an answer of many runs asks its own view alone,
    // wherever it is: the parts the answer still shares with the one shown
    // (copies of the same parts, in the new list the stream handler hands on)
    // are passed over without asking their views, where each frame of a long
    // agent run asked every one.
    void changedPartIsTheOnlyOneAsked_data()
    {
        QTest::addColumn<int>("changed");
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("made");
        QTest::newRow("a run added") << 201 << 0 << 1;
        QTest::newRow("the last run completed") << 200 << 1 << 0;
        QTest::newRow("a run in an early block completed") << 30 << 1 << 0;
        QTest::newRow("the text before the runs changed") << 0 << 0 << 0;
    }
    void changedPartIsTheOnlyOneAsked()
    {
        QFETCH(int, changed);
        QFETCH(int, asked);
        QFETCH(int, made);
        test::VirtualClock clock;
        ChatMessageList list(nullptr, clock);
        int askedNow = 0;
        int madeNow = 0;
        list.partViews().setKind(MessageContent::Kind::commandExecution,
                                 {[&madeNow](const MessageContent &, const MessagePartContext &) -> QWidget * {
                                      ++madeNow;
                                      return new QWidget;
                                  },
                                  [&askedNow](QWidget *, const MessageContent &, const MessagePartContext &) {
                                      ++askedNow;
                                      return true;
                                  }});
        ChatMessage answer = listMessage(false, {MessageContent::text(u"Running the tools."_qs)});
        for (int i = 0; i < 200; ++i) {
            CommandExecution run = listExecution(u"run_build"_qs, u"run_build"_qs);
            run.status = CommandExecution::Status::running;
            answer.content.append(MessageContent::commandExecution(run));
        }
        list.setMessages({answer}, true);
        QCOMPARE(madeNow, 200);
        askedNow = madeNow = 0;
        // Made again as the stream handler makes it: a new list of copies.
        QList<MessageContent> parts(answer.content.cbegin(), answer.content.cend());
        if (changed == 0) {
            parts[0] = MessageContent::text(u"Running the tools, one by one."_qs);
        } else if (changed == parts.size()) {
            parts.append(MessageContent::commandExecution(listExecution(u"run_tests"_qs, u"run_tests"_qs)));
        } else {
            CommandExecution run = parts[changed].get<CommandExecution>();
            run.status = CommandExecution::Status::completed;
            parts[changed] = MessageContent::commandExecution(run);
        }
        answer.content = parts;
        list.setMessages({answer}, true);
        QCOMPARE(askedNow, asked);
        QCOMPARE(madeNow, made);
        MessageRowView *row = list.row(answer.id);
        QCOMPARE(row->partViews().size(), size_t(parts.size()));
        QCOMPARE(static_cast<TextPartView *>(row->partViews()[0])->text(), parts[0].get<MessageContent::Text>().text);
    }

    // Runs that draw nothing (plans made) leave no gap: their blocks and a
    // group of such blocks are hidden, and shown again once one of their
    // parts draws something.
    void partsThatDrawNothingLeaveNoGap()
    {
        test::VirtualClock clock;
        test::ScrolledMessageList shown(clock);
        ChatMessage answer = listMessage(false, {MessageContent::text(u"Planning."_qs)});
        for (int i = 0; i < 300; ++i)
            answer.content.append(MessageContent::commandExecution(listExecution(u"create_plan"_qs)));
        answer.content.append(MessageContent::commandExecution(listExecution(u"run_build"_qs, u"run_build"_qs)));
        shown.list->setMessages({answer}, true);
        QTRY_VERIFY(shown.list->row(answer.id)->isBuilt());
        MessageRowView *row = shown.list->row(answer.id);
        const auto top = [row](size_t i) { return row->partViews()[i]->mapTo(row, QPoint()).y(); };
        const auto bottom = [row, &top](size_t i) { return top(i) + row->partViews()[i]->height(); };
        QTRY_COMPARE(top(301), bottom(0) + kMessageListSpacing);
        // A run in the middle of the hidden groups shows between the two.
        QList<MessageContent> parts = answer.content;
        parts[150] = MessageContent::commandExecution(listExecution(u"run_tests"_qs, u"run_tests"_qs));
        answer.content = parts;
        shown.list->setMessages({answer}, true);
        QTRY_VERIFY(row->partViews()[150] && row->partViews()[150]->isVisible());
        QTRY_COMPARE(top(150), bottom(0) + kMessageListSpacing);
        QTRY_COMPARE(top(301), bottom(150) + kMessageListSpacing);
    }

    // A user's message shows its bubble whether it was made shown, was blank
    // before or turns blank: the bubble takes its text before it shows.
    void userBubbleShowsItsText_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("made with its text") << QString() << u"Look at @App.swift and @View.swift"_qs;
        QTest::newRow("blank, then a text") << u"  "_qs << u"Now @App.swift"_qs;
        QTest::newRow("a text, then blank") << u"Now @App.swift"_qs << u" "_qs;
        QTest::newRow("a text, then another") << u"Now @App.swift"_qs << u"Then @View.swift"_qs;
        // Laid out in pieces, near the view only.
        QTest::newRow("many mentions on one line") << QString() << u"@View.swift "_qs.repeated(3000);
    }
    void userBubbleShowsItsText()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        test::VirtualClock clock;
        test::ScrolledMessageList shown(clock);
        ChatMessage question = listMessage(true, {MessageContent::text(before.isNull() ? after : before)});
        shown.list->setMessages({question}, false);
        QCoreApplication::processEvents();
        if (!before.isNull()) {
            question.content = {MessageContent::text(after)};
            shown.list->setMessages({question}, false);
            QCoreApplication::processEvents();
        }
        MessageRowView *row = shown.list->row(question.id);
        auto *part = static_cast<TextPartView *>(row->partViews()[0]);
        auto *text = qobject_cast<MessageTextView *>(part->elementViews().constFirst());
        QVERIFY(text && text->bubbleText());
        QCOMPARE(text->bubbleText()->styledText().text, after);
        const bool blank = after.trimmed().isEmpty();
        QCOMPARE(text->isVisibleTo(row), !blank);
        if (blank)
            return;
        // Laid out at the width it is shown at: the bubble's text fills it.
        QTRY_VERIFY(text->bubbleText()->height() >= text->bubbleText()->heightForWidth(text->bubbleText()->width()));
        QVERIFY(text->bubbleText()->width() > 100);
        QCOMPARE(test::saveScreenshots(&shown.area, u"user-bubble-"_qs + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u',')).size(),
                 test::screenshotsPerView());
    }
};

} // namespace message_list_test

TANDRO_TEST_GUI_MAIN(message_list_test::MessageListGrowthTest)
#include "tst_message_list_growth.moc"
