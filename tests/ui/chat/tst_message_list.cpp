// Tests of the message list: part views, rows built in reach, streamed markdown, code blocks, user bubbles.
#include "ScrolledMessageList.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chat/ChatMessageText.h"
#include "ui/chat/CodeBlockView.h"
#include "apply/MarkdownCache.h"
#include "base/GrowingText.h"
#include "ui/common/MentionStyledText.h"
#include "ui/common/Screenshot.h"
#include "ui/common/TypingIndicatorView.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

using namespace tandro;
using namespace tandro::ui;

using tandro::test::listExecution;
using tandro::test::listMessage;

namespace message_list_test {

namespace {

// What a part view is, in a word: the class of the view, "chip: <text>", or "nothing".
QString describePartView(QWidget *view)
{
    // A part that draws nothing is stored as a null view, so the row's list keeps one entry for
    // each part and an index still points at its own part.
    if (!view)
        return QStringLiteral("nothing");
    // Chips are tested first and described by their text, because the class name alone would not
    // show which field of the mention ended up on the chip.
    if (auto *chip = qobject_cast<MentionChipView *>(view))
        return QStringLiteral("chip: ") + chip->text();
    // The meta-object gives the class name with its namespaces; the section after the last "::" is
    // kept, so "tandro::ui::TextPartView" becomes "TextPartView".
    return QString::fromLatin1(view->metaObject()->className()).section(u"::"_qs, -1);
}

// A long chat whose answers (prose with code blocks, taller than their
// estimate) alternate with one-line questions.
QList<ChatMessage> lazyChat(int count)
{
    // Even indexes are questions and odd ones answers, so an even count ends with an answer and
    // lazyChat(1) gives a single question.
    QList<ChatMessage> messages;
    for (int i = 0; i < count; ++i) {
        const QString answer = u"Answer %1.\n```swift\nlet a = 1\nlet b = 2\nlet c = 3\nlet d = 4\n```\nDone."_qs.arg(i);
        messages.append(listMessage(i % 2 == 0, {MessageContent::text(i % 2 == 0 ? u"Question %1"_qs.arg(i) : answer)}));
    }
    return messages;
}

using ScrolledList = test::ScrolledMessageList;

// Handling one round of events can post more of them, such as a layout request after a resize, so
// a few rounds run before a test reads positions or built rows.
void settleEvents()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// A part whose height follows its width, counting how often it is asked.
class WrappingPart final : public QWidget {
public:
    // Shared by all instances, so it counts across a whole list. A test sets it to 0 just before
    // the stage it measures.
    static inline int asked = 0;
    explicit WrappingPart(int lines) : m_lines(lines)
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // The policy and the override of hasHeightForWidth() say the same, so a layout that
        // consults either one asks for the height at a given width.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    void setLines(int lines)
    {
        m_lines = lines;
        // Tells the enclosing layout that the size it may have cached is out of date; without this
        // a changed line count would not lead to a new height.
        updateGeometry();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        ++asked;
        // Halving the width doubles the height: 2 lines give 36 at width 400 and 72 at width 200.
        // The lower limit of 100 keeps a zero or negative width from reaching the division.
        return m_lines * 18 * 400 / std::max(width, 100);
    }
    // Goes through heightForWidth(), so a request for the size hint raises the count as well.
    QSize sizeHint() const override { return {400, heightForWidth(400)}; }

private:
    int m_lines;
};

} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data fills the table for the slot it
// is named after, which then runs once per row. The tests build their own widgets, but
// MarkdownCache::shared() lives on between them, so a test that counts its entries has to clear it
// first.
class MessageListTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Pairs a part with the description its view must have. Rows that expect "nothing" are parts
    // that keep their place in the message but get no widget.
    void partKinds_data()
    {
        QTest::addColumn<MessageContent>("part");
        QTest::addColumn<QString>("expected");
        ChangeSet set;
        set.id = QUuid::createUuid();
        CodeChangeSummary change;
        change.fileName = QStringLiteral("App.swift");
        set.changes = {change};
        CodeApplicationProgress progress;
        progress.id = QUuid::createUuid();
        progress.commandType = QStringLiteral("edit");
        progress.filePath = QStringLiteral("Sources/App.swift");
        progress.status = CodeApplicationProgress::Status::processing();
        ToolCall call;
        call.id = QStringLiteral("call-1");
        call.function.name = QStringLiteral("read_file");
        SelectedCodeInfo captured;
        captured.code = QStringLiteral("let x = 1");
        Plan plan;

        QTest::newRow("text") << MessageContent::text(u"Hello"_qs) << u"TextPartView"_qs;
        QTest::newRow("change summary") << MessageContent::changeSummary(set)
                                        << u"CodeChangesSummaryView"_qs;
        QTest::newRow("progress") << MessageContent::codeApplicationProgress(progress)
                                  << u"CodeApplicationProgressView"_qs;
        QTest::newRow("tool run") << MessageContent::commandExecution(listExecution(u"search"_qs, u"grep_project"_qs))
                                  << u"CommandExecutionView"_qs;
        // The command name picks the view: this one has a view of its own, create_plan below has
        // none, and grep_project above gets the general one.
        QTest::newRow("plan step update") << MessageContent::commandExecution(listExecution(u"update_plan_step"_qs))
                                          << u"PlanStepUpdateView"_qs;
        // Only the letter case differs from the row before, and that is enough to fall back to the
        // general command view.
        QTest::newRow("plan step command is case-sensitive")
            << MessageContent::commandExecution(listExecution(u"Update_Plan_Step"_qs))
            << u"CommandExecutionView"_qs;
        QTest::newRow("create plan") << MessageContent::commandExecution(listExecution(u"create_plan"_qs)) << u"nothing"_qs;
        QTest::newRow("thinking") << MessageContent::thinking(u"hmm"_qs, true) << u"ThinkingView"_qs;
        QTest::newRow("tool call") << MessageContent::toolCall(call) << u"ToolCallRowView"_qs;
        QTest::newRow("tool result") << MessageContent::toolResult(u"ok"_qs, u"call-1"_qs) << u"nothing"_qs;
        QTest::newRow("captured code") << MessageContent::capturedCode(captured) << u"CapturedCodeView"_qs;
        // The chip must show the file's name and not its path, which is why the two fields hold
        // different texts here.
        QTest::newRow("mentioned file") << MessageContent::mentionedFile({u"App.swift"_qs, u"/p/App.swift"_qs, {}, {}})
                                        << u"chip: App.swift"_qs;
        QTest::newRow("mentioned doc") << MessageContent::mentionedDoc({u"SwiftUI"_qs, u"https://x"_qs})
                                       << u"chip: SwiftUI"_qs;
        QTest::newRow("plan") << MessageContent::plan(plan) << u"nothing"_qs;
    }
    void partKinds()
    {
        QFETCH(MessageContent, part);
        QFETCH(QString, expected);
        test::VirtualClock clock;
        ChatMessageList list(nullptr, clock);
        // The leading text takes index 0, so the part under test is at index 1 for every row of
        // the table.
        const ChatMessage message = listMessage(false, {MessageContent::text(u"Intro"_qs), part});
        list.setMessages({message}, false);
        const MessageRowView *row = list.row(message.id);
        QVERIFY(row);
        // The size counts null views too: a part that draws nothing must still leave two entries,
        // or the index below would be out of range.
        QCOMPARE(row->partViews().size(), size_t(2));
        QCOMPARE(describePartView(row->partViews()[1]), expected);
    }

    // Three messages separate the conditions: blank text from the assistant shows the indicator,
    // the same blank text from the user does not, and neither does blank assistant text that comes
    // with another part.
    void typingIndicatorOnlyForABlankAssistantText()
    {
        test::VirtualClock clock;
        ChatMessageList list(nullptr, clock);
        ChatMessage waiting = listMessage(false, {MessageContent::text(u" \n "_qs)});
        const ChatMessage user = listMessage(true, {MessageContent::text(u" \n "_qs)});
        const ChatMessage mixed = listMessage(false, {MessageContent::text(u"  "_qs), MessageContent::mentionedDoc({u"UIKit"_qs, u"u"_qs})});
        list.setMessages({waiting, user, mixed}, true);
        QVERIFY(list.row(waiting.id)->showsTypingIndicator());
        QVERIFY(!list.row(user.id)->showsTypingIndicator());
        // isHidden() reads the state of the widget itself. isVisible() would be false for any
        // widget here, since the list is never shown.
        QVERIFY(list.row(user.id)->partViews()[0]->findChild<MessageTextView *>()->isHidden());
        QVERIFY(!list.row(mixed.id)->showsTypingIndicator());

        // The first words replace the indicator; the row stays the same widget.
        MessageRowView *row = list.row(waiting.id);
        // The message keeps its id and only its content changes, so the list has to find the
        // existing row and update it in place.
        waiting.content = {MessageContent::text(u"Sure"_qs)};
        list.setMessages({waiting, user, mixed}, true);
        QCOMPARE(list.row(waiting.id), row);
        QVERIFY(!row->showsTypingIndicator());
    }

    void emptyChatShowsOnlyTheEmptyState()
    {
        test::VirtualClock clock;
        ChatMessageList list(nullptr, clock);
        // Shown before the checks, because isVisible() is true only when the widget and its
        // ancestors are shown.
        list.show();
        list.setMessages({}, true);
        QVERIFY(list.isEmptyState());
        QVERIFY(list.emptyStateView()->isVisible());
        QVERIFY(!list.loadingSpacer()->isVisible());
        // The empty state takes the whole height, so its content sits in the middle.
        list.resize(400, 600);
        // Applies the new size at once; otherwise the layout would wait for the event loop and the
        // geometry read next could be the old one.
        list.layout()->activate();
        QCOMPARE(list.emptyStateView()->geometry(), list.rect());
    }

    // One list goes through 75, 45, 32, 33 and 0 messages, so rows are both dropped and added
    // while those that stay must keep their order.
    void longConversationsKeepTheirOrderWhenTrimmed()
    {
        ChatMessageList list(nullptr, Clock::system());
        list.resize(400, 600);
        list.show();
        QList<ChatMessage> messages;
        for (int i = 0; i < 75; ++i)
            messages.append(listMessage(i % 2 == 0, {MessageContent::text(u"Message %1"_qs.arg(i))}));
        // A failed check inside the lambda returns from the lambda alone; Qt Test still marks the
        // test as failed, and the later steps run on.
        const auto checkOrder = [&list](const QList<ChatMessage> &shown) {
            QCOMPARE(list.rowCount(), shown.size());
            // Starts at -1 so that a first row placed at 0 passes the comparison below.
            int previousBottom = -1;
            for (const ChatMessage &message : shown) {
                MessageRowView *row = list.row(message.id);
                QVERIFY(row);
                // Asks whether the row would show if the list did, so rows below the visible part
                // of the window count as well.
                QVERIFY(row->isVisibleTo(&list));
                const QRect place(row->mapTo(&list, QPoint(0, 0)), row->size());
                // QRect::bottom() is the last line inside the rectangle, so rows that touch still
                // pass: a row at 0 with height 20 ends at 19, and the next may start at 20.
                QVERIFY(place.top() > previousBottom);
                previousBottom = place.bottom();
            }
        };
        list.setMessages(messages, false);
        QCoreApplication::processEvents();
        checkOrder(messages);
        // Another conversation that shares the first 40 messages, then a shorter one.
        QList<ChatMessage> other = messages.first(40);
        for (int i = 0; i < 5; ++i)
            other.append(listMessage(false, {MessageContent::text(u"Other %1"_qs.arg(i))}));
        // The last 35 messages go and 5 unknown ones follow the 40 that are kept, so the new rows
        // must land directly after the kept ones.
        list.setMessages(other, false);
        QCoreApplication::processEvents();
        checkOrder(other);
        list.setMessages(other.first(32), false);
        QCoreApplication::processEvents();
        checkOrder(other.first(32));
        // The message at index 32 was dropped one step earlier and now returns, so its row has to
        // appear again after the 32 that stayed.
        list.setMessages(other.first(33), false);
        QCoreApplication::processEvents();
        checkOrder(other.first(33));
        list.setMessages({}, false);
        QVERIFY(list.isEmptyState());
    }

    void longChatOpensWithOnlyTheRowsInReachBuilt()
    {
        test::VirtualClock clock;
        ScrolledList scrolled(clock);
        const QList<ChatMessage> messages = lazyChat(400);
        scrolled.list->setMessages(messages, false);
        // Every row has its place at once, before any is shown or built, so
        // the view can go straight to the end.
        int previousTop = -1;
        // Tops that strictly increase show that each row takes up some height from its estimate
        // alone; rows of height zero with no gap between them would share a position.
        for (const ChatMessage &message : messages) {
            const int top = scrolled.list->row(message.id)->mapTo(scrolled.list, QPoint(0, 0)).y();
            QVERIFY(top > previousTop);
            previousTop = top;
        }
        // Nothing may be built inside setMessages() itself. No events have been handled yet, and
        // building waits for them.
        QCOMPARE(scrolled.builtRows(messages), 0);
        scrolled.bar()->setValue(scrolled.bar()->maximum());
        settleEvents();
        QVERIFY(scrolled.list->row(messages.last().id)->isBuilt());
        QVERIFY(!scrolled.list->row(messages.first().id)->isBuilt());
        // A loose limit: the exact number depends on fonts and row heights, but it has to stay far
        // below the 400 messages. The count is printed on failure.
        QVERIFY2(scrolled.builtRows(messages) < 60, qPrintable(QString::number(scrolled.builtRows(messages))));
        // The view built at the end stays at the end.
        QCOMPARE(scrolled.bar()->value(), scrolled.bar()->maximum());
        // Only built rows are shown; the others keep their places hidden.
        for (const ChatMessage &message : messages) {
            const MessageRowView *row = scrolled.list->row(message.id);
            // Checked for each row in both directions: a built row left hidden would be a hole in
            // the chat, and an unbuilt one shown would be an empty area.
            QCOMPARE(row->isVisible(), row->isBuilt());
        }
        // A message added while the window is hidden shows, built, with it.
        scrolled.area.hide();
        QList<ChatMessage> grown = messages;
        grown.append(lazyChat(1).first());
        scrolled.list->setMessages(grown, false);
        settleEvents();
        scrolled.area.show();
        settleEvents();
        // The added row lengthened the content, so the old scroll value need not be the end any
        // more; the bar is moved to the new maximum before the row is checked.
        scrolled.bar()->setValue(scrolled.bar()->maximum());
        settleEvents();
        const MessageRowView *added = scrolled.list->row(grown.last().id);
        QVERIFY(added->isBuilt());
        QVERIFY(added->isVisible());
        QVERIFY(scrolled.list->row(messages.last().id)->isVisible());
    }

    // Rows above the view are built while scrolling up, and their real heights differ from the
    // estimates. The test follows one row that is in view and checks that these differences never
    // shift it.
    void scrollingUpBuildsRowsWithoutMovingTheView()
    {
        test::VirtualClock clock;
        ScrolledList scrolled(clock);
        const QList<ChatMessage> messages = lazyChat(200);
        scrolled.list->setMessages(messages, false);
        scrolled.bar()->setValue(scrolled.bar()->maximum());
        settleEvents();
        int steps = 0;
        while (scrolled.bar()->value() > 0) {
            // Ends the loop if corrections of the scroll value keep pushing the view back down, in
            // which case it would never arrive at 0.
            QVERIFY(++steps < 400);
            MessageRowView *anchor = scrolled.firstRowInView(messages);
            QVERIFY(anchor);
            const int before = anchor->mapTo(scrolled.area.viewport(), QPoint(0, 0)).y();
            const int target = std::max(0, scrolled.bar()->value() - 150);
            // Less than 150 on the last step: from value 90 the target is 0 and the content moves
            // by 90.
            const int moved = scrolled.bar()->value() - target;
            scrolled.bar()->setValue(target);
            // Rows that came into reach are built here. The list may change the bar's value to
            // make up for their heights, which is why the anchor's position in the viewport is
            // compared and not the value.
            settleEvents();
            // What was in view moved by the scroll and nothing else, however
            // the rows built above it differ from their estimates.
            QCOMPARE(anchor->mapTo(scrolled.area.viewport(), QPoint(0, 0)).y(), before + moved);
        }
        MessageRowView *first = scrolled.list->row(messages.first().id);
        QVERIFY(first->isBuilt());
        // With the bar at 0, the corrections made on the way up must have added up exactly: any
        // leftover error would put the first row above or below this position.
        QCOMPARE(first->mapTo(scrolled.area.viewport(), QPoint(0, 0)).y(), 12);
    }

    // Guards the cost of layout: building or changing one row must not ask the others for their
    // heights again, or a long chat would slow down with each message and each streamed piece.
    void rowsAreAskedTheirHeightOnlyWhenTheyChange()
    {
        test::VirtualClock clock;
        ScrolledList scrolled(clock);
        scrolled.list->setReleaseDistance(0); // every row stays built once scrolled through
        // Text parts drawn as wrapping views of as many lines as the text has characters.
        scrolled.list->partViews().setKind(
            MessageContent::Kind::text,
            {[](const MessageContent &part, const MessagePartContext &) -> QWidget * {
                 // The number of characters stands in for the number of lines, so a text of 40
                 // characters asks for 40 lines and a test can set a height exactly.
                 return new WrappingPart(static_cast<int>(part.get<MessageContent::Text>().text.size()));
             },
             [](QWidget *view, const MessageContent &part, const MessagePartContext &) {
                 // The cast relies on the function above, which makes a WrappingPart for each text
                 // part; the two have to be changed together.
                 static_cast<WrappingPart *>(view)->setLines(static_cast<int>(part.get<MessageContent::Text>().text.size()));
                 return true;
             }});
        // Texts of 1 to 4 characters give rows of different heights. The last one, at index 149,
        // has 2 characters, so its growth to 40 further down is clearly visible.
        QList<ChatMessage> messages;
        for (int i = 0; i < 150; ++i)
            messages.append(listMessage(i % 2 == 0, {MessageContent::text(QString(1 + i % 4, u'x'))}));
        scrolled.list->setMessages(messages, false);
        scrolled.bar()->setValue(scrolled.bar()->maximum());
        settleEvents();
        // Scroll to the top so that every row is built.
        WrappingPart::asked = 0;
        // The step limit only prevents an endless loop; if the top is not reached, the count of
        // built rows checked next shows it.
        for (int step = 0; step < 400 && scrolled.bar()->value() > 0; ++step) {
            scrolled.bar()->setValue(std::max(0, scrolled.bar()->value() - 300));
            settleEvents();
        }
        // The limit below is 20 requests per row, 3000 in all. Asking each row already built again
        // whenever another is built would take about 150 * 151 / 2 = 11325.
        QCOMPARE(scrolled.builtRows(messages), int(messages.size()));
        // Each row was asked for its own height a few times, not again for
        // every row built after it (once per width the list was asked at).
        QVERIFY2(WrappingPart::asked < 20 * messages.size(), qPrintable(QString::number(WrappingPart::asked)));
        // Back to the end, so the last row is in view when it grows and the bar has an end
        // position to follow.
        scrolled.bar()->setValue(scrolled.bar()->maximum());
        settleEvents();

        // The last answer grows, as a streamed one does: only its own view is
        // asked for its height, not the other 149 rows' (once per width asked).
        MessageRowView *last = scrolled.list->row(messages.last().id);
        const int heightBefore = last->height();
        WrappingPart::asked = 0;
        messages.last().content = {MessageContent::text(QString(40, u'x'))};
        scrolled.list->setMessages(messages, false);
        settleEvents();
        // Fewer than 20 requests for 150 rows: asking each row even once would already exceed
        // this.
        QVERIFY2(WrappingPart::asked < 20, qPrintable(QString::number(WrappingPart::asked)));
        // The row took the height its part now needs, and the view followed the end.
        QVERIFY(last->height() > heightBefore);
        // This comparison calls heightForWidth() itself and so raises the count, which is why it
        // comes after the check of the count.
        QCOMPARE(last->partViews()[0]->height(), last->partViews()[0]->heightForWidth(last->partViews()[0]->width()));
        QCOMPARE(scrolled.bar()->value(), scrolled.bar()->maximum());

        // A new width asks every row again, and each takes its height at it.
        scrolled.area.resize(300, 600);
        settleEvents();
        for (const ChatMessage &message : messages) {
            QWidget *part = scrolled.list->row(message.id)->partViews()[0];
            QCOMPARE(part->height(), part->heightForWidth(part->width()));
        }
    }

    void streamingKeepsViewsAndDropsSupersededCacheEntries()
    {
        test::VirtualClock clock;
        ChatMessageList list(nullptr, clock);
        // The cache is shared by the whole process, so entries left by earlier tests would be
        // counted in the limit below.
        MarkdownCache::shared().clearCache();
        ChatMessage answer = listMessage(false, {MessageContent::text(u"Here"_qs)});
        list.setMessages({answer}, true);
        auto *part = static_cast<TextPartView *>(list.row(answer.id)->partViews()[0]);
        const QString full = u"Here is **bold** text.\n\nSecond paragraph with `code`.\n\n```swift\nlet a = 1\n```\nAfter."_qs;
        for (qsizetype n = 5; n <= full.size(); n += 3) {
            answer.content = {MessageContent::text(full.first(std::min(n, full.size())))};
            list.setMessages({answer}, true);
            // The view has to be the same object after each piece; a new one would lose its state,
            // and the pointer taken before the loop would no longer be valid.
            QCOMPARE(list.row(answer.id)->partViews()[0], part);
        }
        // Steps of 3 can stop a character or two short of the end, so the whole text is set once
        // more.
        answer.content = {MessageContent::text(full)};
        list.setMessages({answer}, true);
        QVERIFY(part->isParsed());
        // One parse and a few paragraph renderings stay, not one per prefix.
        QVERIFY2(MarkdownCache::shared().entryCount() <= 6, qPrintable(QString::number(MarkdownCache::shared().entryCount())));
        const QList<QWidget *> views = part->elementViews();
        QVERIFY(views.size() >= 3);
        // A closed block is a preview without a path: the code alone.
        auto *preview = qobject_cast<PreviewBlockView *>(views[1]);
        // While its closing fence has not arrived, such a block is a bare CodeBlockView, as
        // textElements() shows, so the closing fence changes the element's view while the text
        // part stays.
        QVERIFY(preview);
        QVERIFY(preview->header()->isHidden());
        CodeBlockView *code = preview->codeBlock();
        QCOMPARE(code->code(), u"let a = 1"_qs);
        QVERIFY(code->isHighlighted());
    }

    // Prefixes cut through marks that need a closing partner: "A *fir" has a lone star, and a
    // later piece turns it into emphasis. What was shown for the unfinished end therefore has to
    // be rendered again.
    void streamedMarkdownMatchesAWholeRendering()
    {
        const QString full = u"A *first* line\nand more.\n\nThen [a link](https://example.com) and ~~old~~.\n\nEnd"_qs;
        MarkdownTextView streamed;
        for (qsizetype n = 1; n <= full.size(); ++n)
            streamed.setMarkdown(full.first(n));
        MarkdownTextView whole;
        whole.setMarkdown(full);
        QCOMPARE(streamed.shownText(), whole.shownText());
        // The HTML also compares formats such as italics, links and strikeout, which the shown
        // text alone would not reveal.
        QCOMPARE(streamed.document()->toHtml(), whole.document()->toHtml());
        // A text that is not an extension of the last one starts over.
        streamed.setMarkdown(u"Other"_qs);
        QCOMPARE(streamed.shownText(), u"Other"_qs);
    }

    void longParagraphOfBareLinesRendersOnlyItsEnd()
    {
        // Lines without a paragraph break, far more than one rendering holds.
        QString full;
        // Each line has 76 to 78 characters, about 31,000 in all. No line is blank, so Markdown
        // sees one single paragraph.
        for (int i = 0; i < 400; ++i)
            full += u"Line %1 with *some* text and a `span`, then more plain words to fill it out.\n"_qs.arg(i);
        MarkdownTextView streamed;
        // Declared outside the loops so the second one carries on where the first stops: the last
        // prefix of the first loop has 61 * 131 = 7991 characters and the next 8052. The step is
        // shorter than a line, so pieces also end inside lines and marks.
        qsizetype n = 61;
        for (; n <= 8000; n += 61)
            streamed.setMarkdown(full.first(n));
        // Marks the first line's block: a rendering of the whole paragraph
        // again would replace it.
        QTextBlock first = streamed.document()->begin();
        first.setUserState(7);
        for (; n <= full.size(); n += 61)
            streamed.setMarkdown(full.first(n));
        streamed.setMarkdown(full);
        QCOMPARE(streamed.document()->begin().userState(), 7);
        MarkdownTextView whole;
        whole.setMarkdown(full);
        // Qt writes a block's user state into the exported HTML, so the whole rendering needs the
        // same mark; without it the two documents would differ by the mark alone.
        whole.document()->begin().setUserState(7);
        QCOMPARE(streamed.shownText(), whole.shownText());
        QCOMPARE(streamed.document()->toHtml(), whole.document()->toHtml());
        // Equal texts in a buffer of their own change nothing; a changed one starts over.
        QString copy = full;
        // A copied QString shares its buffer until it is changed. Detaching gives equal characters
        // at another address, so a comparison of pointers cannot recognise the text.
        copy.detach();
        streamed.setMarkdown(copy);
        QCOMPARE(streamed.document()->begin().userState(), 7);
        copy[5] = u'X';
        streamed.setMarkdown(copy);
        QVERIFY(streamed.shownText().startsWith(u"Line X"_qs));
    }

    void streamedElementsMatchAWholeParse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("blocks and prose") << u"Intro\n```swift\nlet a = 1\n```\nMiddle\n\n```preview:A.swift\nb()\n```\nEnd"_qs;
        // Growing one character at a time, some prefixes end between the carriage return and its
        // line feed, and the first block closes without any code.
        QTest::newRow("crlf and empty block") << u"x\r\n```\r\n```\r\ny\r\n```js\r\nz\r\n```\r\n"_qs;
        QTest::newRow("indented fences, unclosed end") << u"a\n  ```\n  code\n\t```\nb\n```\nopen"_qs;
        // The text between the blocks is spaces only; streaming has to treat it just as a whole
        // parse does.
        QTest::newRow("blank text between blocks") << u"```\n1\n```\n   \n```\n2\n```"_qs;
    }
    void streamedElementsMatchAWholeParse()
    {
        QFETCH(QString, text);
        TextPartView part(QString(), false);
        for (qsizetype n = 1; n <= text.size(); ++n) {
            part.setText(text.first(n));
            const QList<MessageContentParser::ContentElement> whole = MessageContentParser::parse(text.first(n));
            // Prefixes without a fence are not compared. The check follows setText(), so the part
            // still receives each prefix in turn.
            if (!TextPartView::hasCodeFence(text.first(n)))
                continue;
            // The part's elements are copied into a list so that they can be compared with the
            // parser's result in one step.
            QCOMPARE(QList<MessageContentParser::ContentElement>(part.elements().begin(), part.elements().end()), whole);
        }
    }

    // An answer given whole that ends inside a code block (a chat opened
    // again) hands the block its code where it lies in the answer, not
    // copied; code whose lines end otherwise than in line feeds is its own
    // copy. Either grows with the answer (the stream goes on) without
    // writing over the answer's characters.
    void anOpenBlockGivenWholeReadsTheAnswer_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("shared");
        QTest::newRow("line feeds") << u"Here.\n\n```swift\nlet a = 1\nlet b = 2\n\n"_qs << true;
        // The line ends have to be changed for the code, so it cannot be a slice of the answer and
        // is expected to lie outside the answer's buffer.
        QTest::newRow("carriage returns") << u"Here.\r\n```swift\r\nlet a = 1\r\nlet b = 2\r\n"_qs << false;
        QTest::newRow("after a closed block") << u"```\n1\n```\nthen\n```js\nf()\n"_qs << true;
    }
    void anOpenBlockGivenWholeReadsTheAnswer()
    {
        QFETCH(QString, text);
        QFETCH(bool, shared);
        GrowingText answer;
        answer.append(text);
        const QString given = answer.text();
        TextPartView part(given, false);
        // Valid only while the last element is a code block: std::get throws for another type, and
        // after the last piece below the answer ends in prose.
        const auto codeOf = [&part] { return std::get<MessageContentParser::CodeBlock>(part.elements().back()).code; };
        QCOMPARE(QList<MessageContentParser::ContentElement>(part.elements().begin(), part.elements().end()),
                 MessageContentParser::parse(given));
        const QString code = codeOf();
        // The code counts as shared when its first character lies within the buffer of the given
        // answer, from its start up to but not including its end.
        const bool inAnswer = code.constData() >= given.constData() && code.constData() < given.constData() + given.size();
        QCOMPARE(inAnswer, shared);
        // The pieces are a complete line, a line without its end, and the closing fence with prose
        // after it, so the open block grows twice and is then closed.
        for (const QString &more : {u"let c = 3\n"_qs, u"let d = 4"_qs, u"\n```\nAfter."_qs}) {
            answer.append(more);
            part.setText(answer.text());
            QCOMPARE(QList<MessageContentParser::ContentElement>(part.elements().begin(), part.elements().end()),
                     MessageContentParser::parse(answer.text()));
        }
        // The earlier text and the full answer are both compared with their expected characters: a
        // block that grew by writing into the shared buffer would have changed one of them.
        QCOMPARE(given, text);
        QCOMPARE(answer.text(), text + u"let c = 3\nlet d = 4\n```\nAfter."_qs);
    }

    void longStreamedAnswerLaysOutAsTheWholeOne()
    {
        // More elements than a block holds, with a blank text between two blocks.
        QString text;
        // These rounds give 20 texts and 20 code blocks, and the lines after the loop bring the
        // total above 40.
        for (int i = 0; i < 20; ++i)
            text += u"Step %1 of the change.\n```swift\nlet v%1 = %1\n```\n"_qs.arg(i);
        text += u"```\n1\n```\n   \n```\n2\n```\nEnd."_qs;
        // Each in a column that gives it the height it asks for.
        QWidget streamedHost;
        auto *streamed = new TextPartView(QString(), false);
        QWidget wholeHost;
        auto *whole = new TextPartView(text, false);
        for (auto [host, part] : {std::pair{&streamedHost, streamed}, std::pair{&wholeHost, whole}}) {
            auto *column = new QVBoxLayout(host);
            column->addWidget(part);
            // The stretch takes the rest of the 3000 points, so the part is not pulled taller than
            // it asks to be.
            column->addStretch(1);
            host->resize(500, 3000);
            host->show();
        }
        // One piece per frame, as the list redraws.
        for (qsizetype n = 7; n < text.size(); n += 7) {
            streamed->setText(text.first(n));
            QCoreApplication::processEvents();
        }
        streamed->setText(text);
        settleEvents();
        const QList<QWidget *> streamedViews = streamed->elementViews();
        const QList<QWidget *> wholeViews = whole->elementViews();
        QCOMPARE(streamedViews.size(), wholeViews.size());
        QVERIFY(streamedViews.size() > 40);
        for (qsizetype i = 0; i < streamedViews.size(); ++i) {
            // Elements that draw nothing must be null at the same index in both parts; the views
            // after them could not be compared otherwise.
            QCOMPARE(bool(streamedViews[i]), bool(wholeViews[i]));
            if (!streamedViews[i])
                continue;
            QCOMPARE(streamedViews[i]->isVisibleTo(streamed), wholeViews[i]->isVisibleTo(whole));
            if (!wholeViews[i]->isVisibleTo(whole))
                continue;
            // geometry() is relative to the direct parent, so the position in the whole part is
            // compared too; that also catches a container in between that sits in the wrong place.
            QVERIFY2(streamedViews[i]->geometry() == wholeViews[i]->geometry() &&
                         streamedViews[i]->mapTo(streamed, QPoint(0, 0)) == wholeViews[i]->mapTo(whole, QPoint(0, 0)),
                     qPrintable(QStringLiteral("element %1").arg(i)));
        }
        QCOMPARE(streamed->sizeHint(), whole->sizeHint());
        // The shown elements follow each other 12 points apart, across blocks too.
        std::optional<QRect> previous;
        for (QWidget *view : wholeViews) {
            if (!view || !view->isVisibleTo(whole))
                continue;
            // bottom() is the last line inside the view, hence the extra 1 in the check below: a
            // view from 0 to 19 and the next at 32 give 32 - 19 - 1 = 12. Skipped views leave the
            // previous place as it was, so a blank text adds no second gap.
            const QRect place(view->mapTo(whole, QPoint(0, 0)), view->size());
            if (previous)
                QCOMPARE(place.top() - previous->bottom() - 1, 12);
            previous = place;
        }
    }

    // A widget that is shown before it has a parent becomes a window of its own for a moment,
    // which a user sees as a flash. The test records such moments while views are created during
    // streaming.
    void streamingOpensNoWindowOfItsOwn_data()
    {
        QTest::addColumn<bool>("fromUser");
        QTest::newRow("answer") << false;
        QTest::newRow("question") << true;
    }
    void streamingOpensNoWindowOfItsOwn()
    {
        QFETCH(bool, fromUser);
        // Every window shown while the message streams, whatever its class.
        struct WindowShows : QObject {
            QStringList shown;
            bool eventFilter(QObject *object, QEvent *event) override
            {
                if (event->type() == QEvent::Show && object->isWidgetType() && static_cast<QWidget *>(object)->isWindow())
                    shown.append(QString::fromLatin1(object->metaObject()->className()));
                // The filter only watches; returning false lets the event go on to its receiver.
                return false;
            }
        } windows;
        test::VirtualClock clock;
        ScrolledList scrolled(clock);
        ChatMessage message = listMessage(fromUser, {MessageContent::text(QString())});
        scrolled.list->setMessages({message}, true);
        settleEvents();
        // Installed after the list's own window has been shown, so that window is not recorded.
        qApp->installEventFilter(&windows);
        const QString text = u"Intro with **bold**.\n\nMore.\n```swift\nlet a = 1\n```\nBetween.\n"
                             u"```preview:A.swift\nb()\n```\n```edit:B.swift\nc()\n```\nEnd."_qs;
        // The limit reaches past the end so that the last step always covers the whole text: with
        // 100 characters, n ends at 102 and is cut back to 100.
        for (qsizetype n = 3; n < text.size() + 3; n += 3) {
            message.content = {MessageContent::text(text.first(std::min(n, text.size())))};
            scrolled.list->setMessages({message}, true);
            QCoreApplication::processEvents();
        }
        // A text part made at once, a new message among the others.
        ChatMessage next = listMessage(fromUser, {MessageContent::text(text)});
        scrolled.list->setMessages({message, next}, true);
        settleEvents();
        // Removed before the first check, since a failed check returns from the test at once.
        qApp->removeEventFilter(&windows);
        QCOMPARE(windows.shown, QStringList());
        auto *part = static_cast<TextPartView *>(scrolled.list->row(message.id)->partViews()[0]);
        QVERIFY(part->elementViews().size() >= 5);
        // The edit block draws nothing and may leave a null entry, so null is accepted here.
        for (QWidget *view : part->elementViews())
            QVERIFY(!view || !view->isWindow());
    }

    void markdownReadsNoHtmlAndLoadsNothing()
    {
        MarkdownTextView view;
        const QString text = u"<b>bold?</b> <img src=\"file:///etc/passwd\"> ![pic](file:///etc/hosts)"_qs;
        view.setMarkdown(text);
        QVERIFY(view.shownText().contains(u"<b>bold?</b>"_qs));
        QVERIFY(view.shownText().contains(u"<img src="_qs));
        // Text that looks like a tag is exported with its "<" escaped, so "<img" could come only
        // from a real image, such as one made from the Markdown picture.
        QVERIFY(!view.document()->toHtml().contains(u"<img"_qs));
        // The scheme separates the four addresses: file and javascript are refused, while https
        // and mailto may be opened.
        QVERIFY(!MarkdownTextView::isOpenableLink(QUrl(u"file:///etc/passwd"_qs)));
        QVERIFY(!MarkdownTextView::isOpenableLink(QUrl(u"javascript:alert(1)"_qs)));
        QVERIFY(MarkdownTextView::isOpenableLink(QUrl(u"https://example.com"_qs)));
        QVERIFY(MarkdownTextView::isOpenableLink(QUrl(u"mailto:a@b.c"_qs)));
    }

    void textElements_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("views");
        QTest::newRow("plain prose") << u"Just text"_qs << QStringList{u"MessageTextView"_qs};
        // The fence is never closed, as in an answer still arriving, and the block already gets a
        // view.
        QTest::newRow("fenced code") << u"Look:\n```swift\nlet x = 1\n"_qs
                                     << QStringList{u"MessageTextView"_qs, u"CodeBlockView"_qs};
        // The block starts the text, and no empty text view may be put in front of it.
        QTest::newRow("preview block") << u"```preview:Sources/A.swift\nlet x = 1\n```"_qs
                                       << QStringList{u"PreviewBlockView"_qs};
        // The edit block keeps a null entry between the two texts, so the views stay in step with
        // the elements.
        QTest::newRow("edit block draws nothing") << u"Before\n```edit:Sources/A.swift\nlet x = 1\n```\nAfter"_qs
                                                  << QStringList{u"MessageTextView"_qs, u"nothing"_qs, u"MessageTextView"_qs};
    }
    void textElements()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, views);
        TextPartView part(text, false);
        QStringList described;
        for (QWidget *view : part.elementViews())
            described.append(describePartView(view));
        QCOMPARE(described, views);
    }

    // The header is there in both cases and is only hidden without a path, unlike
    // CapturedCodeView, which has no header at all when there is no file name.
    void previewHeaderOnlyWithAPath()
    {
        PreviewBlockView withPath(u"x"_qs, u"Sources/A.swift"_qs, u"swift"_qs);
        QVERIFY(!withPath.header()->isHidden());
        PreviewBlockView without(u"x"_qs, QString(), u"swift"_qs);
        QVERIFY(without.header()->isHidden());
    }

    void userTextIsAMentionBubble()
    {
        // The flag decides which inner view exists: user text goes to a bubble that marks
        // mentions, assistant text to the Markdown view tested below.
        MessageTextView user(u"Explain @App.swift please"_qs, true);
        QVERIFY(user.bubbleText());
        QCOMPARE(user.bubbleText()->styledText().text, u"Explain @App.swift please"_qs);
        QCOMPARE(user.maximumWidth(), kMessagePartMaxWidth);
        MessageTextView assistant(u"\n\nLeading blank lines stay\n"_qs, false);
        QVERIFY(assistant.markdownView());
        // Markdown would normally drop blank lines at the start, so they must be kept on purpose.
        QVERIFY(assistant.markdownView()->shownText().startsWith(u"\n\nLeading"_qs));
    }

    void capturedCode_data()
    {
        QTest::addColumn<std::optional<ProgrammingLanguage>>("language");
        QTest::addColumn<QString>("name");
        QTest::newRow("swift") << std::optional(ProgrammingLanguage::swift) << u"swift"_qs;
        QTest::newRow("objc") << std::optional(ProgrammingLanguage::objectiveC) << u"objective-c"_qs;
        QTest::newRow("c") << std::optional(ProgrammingLanguage::c) << u"c"_qs;
        QTest::newRow("cpp") << std::optional(ProgrammingLanguage::cpp) << u"c++"_qs;
        // An unknown language is still a value and has a name; only the missing one in the next
        // row gives an empty string.
        QTest::newRow("unknown") << std::optional(ProgrammingLanguage::unknown) << u"unknown"_qs;
        QTest::newRow("none") << std::optional<ProgrammingLanguage>() << QString();
    }
    void capturedCode()
    {
        QFETCH(std::optional<ProgrammingLanguage>, language);
        QFETCH(QString, name);
        QCOMPARE(CapturedCodeView::codeLanguage(language), name);
        SelectedCodeInfo info;
        info.code = u"int x;"_qs;
        info.language = language;
        CapturedCodeView view(info);
        QCOMPARE(view.codeBlock()->language(), name);
        QVERIFY(!view.header()); // no file name, no header
    }

    void codeBlockNeverWrapsAndScrollsSideways()
    {
        const QString longLine = QString(400, u'x');
        CodeBlockView block(u"let a = 1\n"_qs + longLine, u"Swift"_qs);
        // Only the width is narrowed; the block keeps the height it chose for its two lines.
        block.resize(300, block.height());
        block.show();
        QCoreApplication::processEvents();
        QVERIFY(block.isHighlighted());
        // The 400 characters on the second line far exceed the width of 300, yet they count as one
        // line; the rows grow wider than the block and the scroll bar gets a range instead.
        QCOMPARE(block.rows()->lineCount(), 2);
        QVERIFY(block.rows()->width() > 300);
        QVERIFY(block.scrollArea()->horizontalScrollBar()->maximum() > 0);
        CodeBlockView empty(QString(), u"json"_qs);
        // With no code there is nothing to highlight, even though a language is given.
        QVERIFY(!empty.isHighlighted());
        QCOMPARE(empty.rows()->lineCount(), 1);
        // An empty block still keeps the height of one line between its upper and lower padding.
        QVERIFY(empty.height() > 2 * CodeBlockRows::padding);
    }

};

} // namespace message_list_test

// The test class is declared in a .cpp file, so the code that moc generates for its Q_OBJECT has
// to be included here, after the class.
TANDRO_TEST_GUI_MAIN(message_list_test::MessageListTest)
#include "tst_message_list.moc"
