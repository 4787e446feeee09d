#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chat/ChatMessageText.h"
#include "ui/chat/CodeBlockView.h"
#include "apply/MarkdownCache.h"
#include "ui/common/MentionStyledText.h"
#include "ui/common/TypingIndicatorView.h"

#include <QApplication>
#include <QScrollBar>

using namespace tandro;
using namespace tandro::ui;

namespace message_list_test {

namespace {

ChatMessage listMessage(bool fromUser, QList<MessageContent> parts)
{
    ChatMessage m;
    m.id = QUuid::createUuid();
    m.isFromUser = fromUser;
    m.content = std::move(parts);
    return m;
}

CommandExecution listExecution(const QString &command, std::optional<QString> tool = std::nullopt)
{
    CommandExecution e;
    e.id = QUuid::createUuid();
    e.command = command;
    e.status = CommandExecution::Status::completed;
    if (tool)
        e.type = CommandExecution::ExecutionType::tool(*tool);
    return e;
}

// What a part view is, in a word: the class of the view, "chip: <text>", or "nothing".
QString describePartView(QWidget *view)
{
    if (!view)
        return QStringLiteral("nothing");
    if (auto *chip = qobject_cast<MentionChipView *>(view))
        return QStringLiteral("chip: ") + chip->text();
    return QString::fromLatin1(view->metaObject()->className()).section(u"::"_qs, -1);
}

} // namespace

class MessageListTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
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
        QTest::newRow("plan step update") << MessageContent::commandExecution(listExecution(u"update_plan_step"_qs))
                                          << u"PlanStepUpdateView"_qs;
        QTest::newRow("plan step command is case-sensitive")
            << MessageContent::commandExecution(listExecution(u"Update_Plan_Step"_qs))
            << u"CommandExecutionView"_qs;
        QTest::newRow("create plan") << MessageContent::commandExecution(listExecution(u"create_plan"_qs)) << u"nothing"_qs;
        QTest::newRow("thinking") << MessageContent::thinking(u"hmm"_qs, true) << u"ThinkingView"_qs;
        QTest::newRow("tool call") << MessageContent::toolCall(call) << u"ToolCallRowView"_qs;
        QTest::newRow("tool result") << MessageContent::toolResult(u"ok"_qs, u"call-1"_qs) << u"nothing"_qs;
        QTest::newRow("captured code") << MessageContent::capturedCode(captured) << u"CapturedCodeView"_qs;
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
        const ChatMessage message = listMessage(false, {MessageContent::text(u"Intro"_qs), part});
        list.setMessages({message}, false);
        const MessageRowView *row = list.row(message.id);
        QVERIFY(row);
        QCOMPARE(row->partViews().size(), size_t(2));
        QCOMPARE(describePartView(row->partViews()[1]), expected);
    }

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
        QVERIFY(list.row(user.id)->partViews()[0]->findChild<MessageTextView *>()->isHidden());
        QVERIFY(!list.row(mixed.id)->showsTypingIndicator());

        // The first words replace the indicator; the row stays the same widget.
        MessageRowView *row = list.row(waiting.id);
        waiting.content = {MessageContent::text(u"Sure"_qs)};
        list.setMessages({waiting, user, mixed}, true);
        QCOMPARE(list.row(waiting.id), row);
        QVERIFY(!row->showsTypingIndicator());
    }

    void emptyChatShowsOnlyTheEmptyState()
    {
        test::VirtualClock clock;
        ChatMessageList list(nullptr, clock);
        list.show();
        list.setMessages({}, true);
        QVERIFY(list.isEmptyState());
        QVERIFY(list.emptyStateView()->isVisible());
        QVERIFY(!list.loadingSpacer()->isVisible());
        // The empty state takes the whole height, so its content sits in the middle.
        list.resize(400, 600);
        list.layout()->activate();
        QCOMPARE(list.emptyStateView()->geometry(), list.rect());
    }

    void longConversationsKeepTheirOrderWhenTrimmed()
    {
        ChatMessageList list(nullptr, Clock::system());
        list.resize(400, 600);
        list.show();
        QList<ChatMessage> messages;
        for (int i = 0; i < 75; ++i)
            messages.append(listMessage(i % 2 == 0, {MessageContent::text(u"Message %1"_qs.arg(i))}));
        const auto checkOrder = [&list](const QList<ChatMessage> &shown) {
            QCOMPARE(list.rowCount(), shown.size());
            int previousBottom = -1;
            for (const ChatMessage &message : shown) {
                MessageRowView *row = list.row(message.id);
                QVERIFY(row);
                QVERIFY(row->isVisibleTo(&list));
                const QRect place(row->mapTo(&list, QPoint(0, 0)), row->size());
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
        list.setMessages(other, false);
        QCoreApplication::processEvents();
        checkOrder(other);
        list.setMessages(other.first(32), false);
        QCoreApplication::processEvents();
        checkOrder(other.first(32));
        list.setMessages(other.first(33), false);
        QCoreApplication::processEvents();
        checkOrder(other.first(33));
        list.setMessages({}, false);
        QVERIFY(list.isEmptyState());
    }

    void streamingKeepsViewsAndDropsSupersededCacheEntries()
    {
        test::VirtualClock clock;
        ChatMessageList list(nullptr, clock);
        MarkdownCache::shared().clearCache();
        ChatMessage answer = listMessage(false, {MessageContent::text(u"Here"_qs)});
        list.setMessages({answer}, true);
        auto *part = static_cast<TextPartView *>(list.row(answer.id)->partViews()[0]);
        const QString full = u"Here is **bold** text.\n\nSecond paragraph with `code`.\n\n```swift\nlet a = 1\n```\nAfter."_qs;
        for (qsizetype n = 5; n <= full.size(); n += 3) {
            answer.content = {MessageContent::text(full.first(std::min(n, full.size())))};
            list.setMessages({answer}, true);
            QCOMPARE(list.row(answer.id)->partViews()[0], part);
        }
        answer.content = {MessageContent::text(full)};
        list.setMessages({answer}, true);
        QVERIFY(part->isParsed());
        // One parse and a few paragraph renderings stay, not one per prefix.
        QVERIFY2(MarkdownCache::shared().entryCount() <= 6, qPrintable(QString::number(MarkdownCache::shared().entryCount())));
        const QList<QWidget *> views = part->elementViews();
        QVERIFY(views.size() >= 3);
        // A closed block is a preview without a path: the code alone.
        auto *preview = qobject_cast<PreviewBlockView *>(views[1]);
        QVERIFY(preview);
        QVERIFY(preview->header()->isHidden());
        CodeBlockView *code = preview->codeBlock();
        QCOMPARE(code->code(), u"let a = 1"_qs);
        QVERIFY(code->isHighlighted());
    }

    void streamedMarkdownMatchesAWholeRendering()
    {
        const QString full = u"A *first* line\nand more.\n\nThen [a link](https://example.com) and ~~old~~.\n\nEnd"_qs;
        MarkdownTextView streamed;
        for (qsizetype n = 1; n <= full.size(); ++n)
            streamed.setMarkdown(full.first(n));
        MarkdownTextView whole;
        whole.setMarkdown(full);
        QCOMPARE(streamed.shownText(), whole.shownText());
        QCOMPARE(streamed.document()->toHtml(), whole.document()->toHtml());
        // A text that is not an extension of the last one starts over.
        streamed.setMarkdown(u"Other"_qs);
        QCOMPARE(streamed.shownText(), u"Other"_qs);
    }

    void streamedElementsMatchAWholeParse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("blocks and prose") << u"Intro\n```swift\nlet a = 1\n```\nMiddle\n\n```preview:A.swift\nb()\n```\nEnd"_qs;
        QTest::newRow("crlf and empty block") << u"x\r\n```\r\n```\r\ny\r\n```js\r\nz\r\n```\r\n"_qs;
        QTest::newRow("indented fences, unclosed end") << u"a\n  ```\n  code\n\t```\nb\n```\nopen"_qs;
        QTest::newRow("blank text between blocks") << u"```\n1\n```\n   \n```\n2\n```"_qs;
    }
    void streamedElementsMatchAWholeParse()
    {
        QFETCH(QString, text);
        TextPartView part(QString(), false);
        for (qsizetype n = 1; n <= text.size(); ++n) {
            part.setText(text.first(n));
            const QList<MessageContentParser::ContentElement> whole = MessageContentParser::parse(text.first(n));
            if (!TextPartView::hasCodeFence(text.first(n)))
                continue;
            QCOMPARE(QList<MessageContentParser::ContentElement>(part.elements().begin(), part.elements().end()), whole);
        }
    }

    void markdownReadsNoHtmlAndLoadsNothing()
    {
        MarkdownTextView view;
        const QString text = u"<b>bold?</b> <img src=\"file:///etc/passwd\"> ![pic](file:///etc/hosts)"_qs;
        view.setMarkdown(text);
        QVERIFY(view.shownText().contains(u"<b>bold?</b>"_qs));
        QVERIFY(view.shownText().contains(u"<img src="_qs));
        QVERIFY(!view.document()->toHtml().contains(u"<img"_qs));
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
        QTest::newRow("fenced code") << u"Look:\n```swift\nlet x = 1\n"_qs
                                     << QStringList{u"MessageTextView"_qs, u"CodeBlockView"_qs};
        QTest::newRow("preview block") << u"```preview:Sources/A.swift\nlet x = 1\n```"_qs
                                       << QStringList{u"PreviewBlockView"_qs};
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

    void previewHeaderOnlyWithAPath()
    {
        PreviewBlockView withPath(u"x"_qs, u"Sources/A.swift"_qs, u"swift"_qs);
        QVERIFY(!withPath.header()->isHidden());
        PreviewBlockView without(u"x"_qs, QString(), u"swift"_qs);
        QVERIFY(without.header()->isHidden());
    }

    void userTextIsAMentionBubble()
    {
        MessageTextView user(u"Explain @App.swift please"_qs, true);
        QVERIFY(user.bubbleText());
        QCOMPARE(user.bubbleText()->styledText().text, u"Explain @App.swift please"_qs);
        QCOMPARE(user.maximumWidth(), kMessagePartMaxWidth);
        MessageTextView assistant(u"\n\nLeading blank lines stay\n"_qs, false);
        QVERIFY(assistant.markdownView());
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
        block.resize(300, block.height());
        block.show();
        QCoreApplication::processEvents();
        QVERIFY(block.isHighlighted());
        QCOMPARE(block.rows()->lineCount(), 2);
        QVERIFY(block.rows()->width() > 300);
        QVERIFY(block.scrollArea()->horizontalScrollBar()->maximum() > 0);
        CodeBlockView empty(QString(), u"json"_qs);
        QVERIFY(!empty.isHighlighted());
        QCOMPARE(empty.rows()->lineCount(), 1);
        QVERIFY(empty.height() > 2 * CodeBlockRows::padding);
    }
};

} // namespace message_list_test

TANDRO_TEST_GUI_MAIN(message_list_test::MessageListTest)
#include "tst_message_list.moc"
