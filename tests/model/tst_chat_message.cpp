// What a model sees of a conversation: backend messages and plain text.
#include "base/Json.h"
#include "model/ChatMessage.h"
#include "model/CodeContext.h"
#include "model/MessageTextLength.h"
#include "support/TestMain.h"

#include <QFile>

using namespace tandro;

namespace {

// Checks the forms a chat message is turned into: the payload for the backend, the plain text, and
// the sizes measured from its parts. Small builders fill in the fields that do not matter, with
// ids made from a number padded to twelve digits, so that 40 ends in 000000000040 and results
// repeat from run to run. One long conversation is compared with stored golden files, and tables
// then isolate single rendering rules. The remaining slots cover what may be sent, the sharing of
// image data, size counting and equality.
QUuid uuid(int n)
{
    return QUuid(QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

// Reads the literal as UTF-8, so a row may hold any text and not just Latin-1.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// The type is fixed to "function", the value the expected payloads repeat in each tool call.
ToolCall call(const char *id, const char *name, const char *arguments)
{
    return ToolCall{s(id), QStringLiteral("function"), {s(name), s(arguments)}};
}

// The first bytes of a PNG file; the rendering does not decode images.
ImageAttachment pngAttachment(const QUuid &id)
{
    // The Base64 text has 24 characters with two of padding, so it decodes to 24 / 4 * 3 - 2 = 16
    // bytes, the fileSize given below.
    return ImageAttachment::fromJson(QJsonObject{{QStringLiteral("id"), id.toString(QUuid::WithoutBraces)},
                                                 {QStringLiteral("data"), QStringLiteral("iVBORw0KGgoAAAANSUhEUg==")},
                                                 {QStringLiteral("mimeType"), QStringLiteral("image/png")},
                                                 {QStringLiteral("fileSize"), 16}});
}

// The short name is cut from the path: "/p/App/ContentView.swift" gives "ContentView.swift", while
// the full path is kept beside it. A path without a slash, such as "Old.swift", serves as both.
CodeChangeSummary change(int n, const char *verb, const char *path, const char *code)
{
    return CodeChangeSummary{uuid(n), lastPathComponent(s(path)), s(path), 1, 0, s(code), 1, s(verb), std::nullopt,
                             std::nullopt};
}

// Only the status and the code vary, because these two decide whether the part is rendered: a
// failure that has code gives a block, and the other combinations tested give none.
CodeApplicationProgress progress(CodeApplicationProgress::Status status, std::optional<QString> code)
{
    return CodeApplicationProgress{uuid(40), QStringLiteral("edit"), QStringLiteral("App/Broken.swift"), 42,
                                   std::move(status), std::move(code)};
}

// Ids start after 50, which the conversation uses for the plan itself, so n must be at least 1 to
// stay distinct. The description is a marker: if it ever showed up in the rendered plan, the
// comparison would fail.
PlanStep step(int n, const char *title, PlanStepStatus status)
{
    return PlanStep{uuid(50 + n), n, s(title), QStringLiteral("not rendered"), status};
}

// The time is a fixed second plus n, so messages numbered in order are also ordered in time. Tool
// calls and the file context are not set here; tests that need them assign them to the returned
// message.
ChatMessage message(int n, bool fromUser, QList<MessageContent> parts)
{
    return ChatMessage{uuid(n), std::move(parts), fromUser, QDateTime::fromSecsSinceEpoch(1700000000 + n, Qt::UTC),
                       std::nullopt, std::nullopt};
}

// A user asks with the open file and a picture; the agent reads a file, applies
// three changes, fails one, proposes a plan; the user mentions a file, a page and code.
QList<ChatMessage> conversation()
{
    CodeContext editor;
    editor.fullFilePath = QStringLiteral("/p/App/ContentView.swift");
    editor.fileContent = QStringLiteral("struct ContentView {}");
    editor.language = ProgrammingLanguage::swift;

    ChatMessage ask = message(1, true, {MessageContent::text(QStringLiteral("Fix this")),
                                        MessageContent::image(pngAttachment(uuid(30)))});
    // The payload is produced by the editor context instead of being written out, so the golden
    // files also pin the format of that text.
    ask.fileContextPayload = editor.fileContextPayload();

    const ToolCall read = call("call_1", "read_files", R"({"file_paths":["/p/App/ContentView.swift"]})");
    const ToolCall grep = call("call_2", "grep_project", R"({"query":"ContentView"})");
    // The empty text part is there on purpose: the rendering must not turn it into an item of its
    // own.
    ChatMessage calls = message(2, false, {MessageContent::text(QString()), MessageContent::toolCall(read),
                                           MessageContent::toolCall(grep)});
    // The calls are held twice, as parts and in this list, and the two must agree.
    // renderingBranches() covers a message that has only the list.
    calls.toolCalls = QList<ToolCall>{read, grep};

    // Tied to its call by the id "call_1" alone; "call_2" gets no result in this conversation.
    const ChatMessage result =
        message(3, false, {MessageContent::toolResult(QStringLiteral("struct ContentView {}"), QStringLiteral("call_1"))});

    // Covers an edit, a creation and a deletion, the last with empty code. The command's time is
    // taken from the clock, so the golden files can hold only while the rendering leaves that time
    // out.
    const ChatMessage applied = message(
        4, false,
        {MessageContent::text(QStringLiteral("Applied the changes.")),
         MessageContent::changeSummary(ChangeSet{uuid(20),
                                                 {change(21, "edit", "/p/App/ContentView.swift", "struct ContentView: View {}"),
                                                  change(22, "create", "Sources/Model.swift", "struct Model {}"),
                                                  change(23, "delete", "Old.swift", "")}}),
         MessageContent::commandExecution(CommandExecution{uuid(24), QStringLiteral("ls"),
                                                           CommandExecution::Status::completed, QStringLiteral("a"),
                                                           std::nullopt, QDateTime::currentDateTimeUtc(),
                                                           CommandExecution::ExecutionType::terminal(), std::nullopt})});

    // The first part has an error and code and so appears in the plain text as a failed block; the
    // queued one adds no text.
    const ChatMessage failed = message(
        5, false,
        {MessageContent::codeApplicationProgress(
             progress(CodeApplicationProgress::Status::error(QStringLiteral("File not found")), QStringLiteral("let x = 1"))),
         MessageContent::codeApplicationProgress(progress(CodeApplicationProgress::Status::queued(), std::nullopt))});

    // One step in each of three states, to show that only the completed one is ticked in the plain
    // text.
    const ChatMessage planned = message(
        6, false,
        {MessageContent::plan(Plan{uuid(50),
                                   QStringLiteral("Split the view"),
                                   {step(1, "Read the view", PlanStepStatus::completed),
                                    step(2, "Extract rows", PlanStepStatus::inProgress),
                                    step(3, "Build", PlanStepStatus::pending)},
                                   PlanStatus::awaitingApproval})});

    // The captured code carries a name, lines and a language, so its block gets the header comment
    // that textBlocks() shows missing when the name or the lines are absent.
    const ChatMessage mentions = message(
        7, true,
        {MessageContent::text(QStringLiteral("Use these")),
         MessageContent::mentionedFile(MentionedFileInfo{QStringLiteral("Row.swift"), QStringLiteral("/p/App/Row.swift"),
                                                         QStringLiteral("struct Row {}"), QStringLiteral("swift")}),
         MessageContent::mentionedDoc(
             MentionedDocInfo{QStringLiteral("SwiftUI"), QStringLiteral("https://developer.apple.com/documentation/swiftui")}),
         MessageContent::capturedCode(SelectedCodeInfo{s("Text(\"Hi\")"), QStringLiteral("Row.swift"),
                                                       QStringLiteral("3-5"), ProgrammingLanguage::swift,
                                                       QStringLiteral("/p/App/Row.swift")})});

    // The order is part of the test: message i is compared with entry i of both golden files. A
    // new message needs an entry at the same place in each.
    return {ask, calls, result, applied, failed, planned, mentions};
}

QJsonArray golden(const QString &path)
{
    QFile file(path);
    // QVERIFY cannot be used here, as it returns without a value. A missing file therefore ends
    // the whole test program instead of failing one slot.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing golden file");
    return json::parseArray(file.readAll());
}

// Goes through bytes and back, so the comparison sees the payload as a receiver would read it, and
// both sides have come out of the same parser.
QJsonValue payloadJson(const ChatMessage &m)
{
    return json::parseValue(json::toBytes(m.toMessagePayload().toJson()));
}

} // namespace

// The slots share no fields: each builds its messages anew from the helpers above, so they can run
// alone or in any order.
class ChatMessageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void conversationRendersAsGolden()
    {
        const QList<ChatMessage> messages = conversation();
        const QJsonArray payloads = golden(QFINDTESTDATA("golden/conversation_payloads.json"));
        const QJsonArray texts = golden(QFINDTESTDATA("golden/conversation_text.json"));
        // The counts are checked first, which keeps the indexing below in range and catches an
        // entry without a message.
        QCOMPARE(payloads.size(), messages.size());
        QCOMPARE(texts.size(), messages.size());
        for (qsizetype i = 0; i < messages.size(); ++i) {
            QCOMPARE(payloadJson(messages[i]), payloads[i]);
            // toString() gives an empty text for an entry that is not a string, so texts must be
            // stored as JSON strings to be compared at all.
            QCOMPARE(messages[i].plainTextContent(), texts[i].toString());
        }
    }

    void renderingBranches()
    {
        const ToolCall first = call("c1", "file_tree", "{}");
        const ToolCall second = call("c2", "file_tree", "{}");
        ChatMessage userWithContext = message(1, true, {MessageContent::text(QStringLiteral("x"))});
        // A context that is present but empty, as opposed to none: it still yields a first text
        // item, which is empty.
        userWithContext.fileContextPayload = QString();
        ChatMessage storedCalls = message(1, false, {MessageContent::text(QStringLiteral("Reading."))});
        // These calls exist only in the stored list, with no matching parts. The content then
        // stays an array of items, while a tool call part without signed reasoning makes it a
        // plain string.
        storedCalls.toolCalls = QList<ToolCall>{first, second};
        ChatMessage emptyStoredCalls = message(1, false, {});
        // A list that is present but empty must be sent as "tool_calls":[]; without a list the key
        // is left out.
        emptyStoredCalls.toolCalls = QList<ToolCall>{};
        ChatMessage onlyContext = message(1, true, {});
        onlyContext.fileContextPayload = QStringLiteral("ctx");

        // The rows follow the order of choice. A tool result comes before a tool call, and the
        // first result counts: "c9" is sent and "c8" dropped. Reasoning is sent only with a
        // non-empty signature, and then it leads, even where it followed the text, as "later" does
        // before "Answer.". With a tool call, signed reasoning turns the content from a string
        // into an array.
        const struct {
            const char *name;
            ChatMessage message;
            const char *expected;
        } rows[] = {
            {"tool result beats tool call",
             message(1, false, {MessageContent::toolCall(first), MessageContent::toolResult(QStringLiteral("ok"), QStringLiteral("c9")),
                                MessageContent::toolResult(QStringLiteral("later"), QStringLiteral("c8"))}),
             R"({"role":"tool","content":"ok","tool_call_id":"c9"})"},
            {"empty tool result", message(1, false, {MessageContent::toolResult(QString(), QStringLiteral("c1"))}),
             R"({"role":"tool","content":"No result","tool_call_id":"c1"})"},
            {"tool call with text: unsigned reasoning is not its words",
             message(1, false, {MessageContent::thinking(QStringLiteral("hm"), true), MessageContent::toolCall(first),
                                MessageContent::text(QStringLiteral("Reading."))}),
             R"({"role":"assistant","content":"Reading.","tool_calls":[{"id":"c1","type":"function","function":{"name":"file_tree","arguments":"{}"}}]})"},
            {"tool call after signed reasoning: the thinking item leads",
             message(1, false, {MessageContent::thinking(QStringLiteral("hm"), false, QStringLiteral("sig")),
                                MessageContent::toolCall(first), MessageContent::text(QStringLiteral("Reading."))}),
             R"({"role":"assistant","content":[{"type":"thinking","thinking":"hm","signature":"sig"},
                 {"type":"text","text":"Reading."}],
                 "tool_calls":[{"id":"c1","type":"function","function":{"name":"file_tree","arguments":"{}"}}]})"},
            {"signed reasoning first, unsigned and empty-signed left out",
             message(1, false, {MessageContent::thinking(QStringLiteral("old"), false),
                                MessageContent::thinking(QStringLiteral("none"), false, QString()),
                                MessageContent::text(QStringLiteral("Answer.")),
                                MessageContent::thinking(QStringLiteral("later"), false, QStringLiteral("s2"))}),
             R"({"role":"assistant","content":[{"type":"thinking","thinking":"later","signature":"s2"},
                 {"type":"text","text":"Answer."}]})"},
            {"user without parts", message(1, true, {}), R"({"role":"user"})"},
            {"user with only a file context", onlyContext, R"({"role":"user","content":[{"type":"text","text":"ctx"}]})"},
            {"empty file context still first", userWithContext,
             R"({"role":"user","content":[{"type":"text","text":""},{"type":"text","text":"x"}]})"},
            {"empty text and thinking give no items",
             message(1, false, {MessageContent::text(QString()), MessageContent::thinking(QString(), false)}),
             R"({"role":"assistant"})"},
            {"stored tool calls sent unchanged", storedCalls,
             R"({"role":"assistant","content":[{"type":"text","text":"Reading."}],"tool_calls":[
                 {"id":"c1","type":"function","function":{"name":"file_tree","arguments":"{}"}},
                 {"id":"c2","type":"function","function":{"name":"file_tree","arguments":"{}"}}]})"},
            {"stored empty tool call list", emptyStoredCalls, R"({"role":"assistant","tool_calls":[]})"},
            {"assistant without tool calls", message(1, false, {MessageContent::text(QStringLiteral("hi"))}),
             R"({"role":"assistant","content":[{"type":"text","text":"hi"}]})"},
        };
        // Compared as parsed JSON, so key order and the line breaks in the literals do not count.
        // The row name is the only hint printed on a failure.
        for (const auto &row : rows)
            QVERIFY2(payloadJson(row.message) == json::parseValue(row.expected), row.name);
    }

    // An answer that only thought before it stopped has nothing to send:
    // its reasoning alone is no assistant turn.
    void reasoningAloneIsNotSendable()
    {
        // The reasoning is signed so that it does reach the payload; unsigned, it would leave no
        // content and the check below would prove less.
        const ChatMessage thoughtOnly =
            message(1, false, {MessageContent::thinking(QStringLiteral("hm"), false, QStringLiteral("sig"))});
        const MessagePayload payload = thoughtOnly.toMessagePayload();
        // Makes sure there is one item of content, so the refusal that follows comes from the kind
        // of item and not from an empty payload.
        QVERIFY(payload.content && payload.content->arrayValue()->size() == 1);
        QVERIFY(!ChatMessage::isSendable(payload));
        // The same reasoning with words after it may be sent, so reasoning does not block a
        // message; it just does not suffice.
        const ChatMessage answered = message(1, false, {MessageContent::thinking(QStringLiteral("hm"), false, QStringLiteral("sig")),
                                                        MessageContent::text(QStringLiteral("Yes."))});
        QVERIFY(ChatMessage::isSendable(answered.toMessagePayload()));
    }

    void textBlocks()
    {
        using Status = CodeApplicationProgress::Status;
        // An empty optional means that the part adds no block to the plain text. That differs from
        // an empty text, which is what an empty text part or an empty change set gives.
        const std::optional<QString> none;
        auto text = [](const char *t) { return std::optional<QString>(QString::fromUtf8(t)); };
        // Code is copied as it is, so a fence inside it is not escaped. Captured code gets its
        // header when name and lines are both present, even if empty; with either one absent there
        // is no header. The language of a mentioned file is written as stored, whereas captured
        // code takes its fence name from the enum. Plan steps show their own number, not their
        // position: the third step is printed as 10.
        const struct {
            const char *name;
            MessageContent part;
            std::optional<QString> expected;
        } rows[] = {
            {"text", MessageContent::text(QStringLiteral("a <b> & \"c\"")), text("a <b> & \"c\"")},
            {"empty text", MessageContent::text(QString()), text("")},
            {"thinking", MessageContent::thinking(QStringLiteral("so"), false), text("so")},
            {"empty change set", MessageContent::changeSummary(ChangeSet{uuid(1), {}}), text("")},
            {"one change", MessageContent::changeSummary(ChangeSet{uuid(1), {change(2, "rewrite", "A.swift", "a\n```\nb")}}),
             text("```@tandro:rewrite(A.swift)\na\n```\nb\n```@tandro:end")},
            {"failed with code",
             MessageContent::codeApplicationProgress(progress(Status::error(QStringLiteral("Merge failed")), QStringLiteral("x"))),
             text("```@tandro:edit(App/Broken.swift) [FAILED: Merge failed]\nx\n```@tandro:end")},
            {"failed with empty code",
             MessageContent::codeApplicationProgress(progress(Status::error(QString()), QString())),
             text("```@tandro:edit(App/Broken.swift) [FAILED: ]\n\n```@tandro:end")},
            {"failed without code", MessageContent::codeApplicationProgress(progress(Status::error(QStringLiteral("e")), none)),
             none},
            {"queued", MessageContent::codeApplicationProgress(progress(Status::queued(), QStringLiteral("x"))), none},
            {"accumulating", MessageContent::codeApplicationProgress(progress(Status::accumulating(), none)), none},
            {"processing", MessageContent::codeApplicationProgress(progress(Status::processing(), none)), none},
            {"completed", MessageContent::codeApplicationProgress(progress(Status::completed(), QStringLiteral("x"))), none},
            {"captured code with name and lines",
             MessageContent::capturedCode(SelectedCodeInfo{QStringLiteral("int a;"), QStringLiteral("a.m"), QStringLiteral("12"),
                                                           ProgrammingLanguage::objectiveC, std::nullopt}),
             text("```objective-c\n// a.m (lines 12)\nint a;\n```")},
            {"captured code with empty name and lines",
             MessageContent::capturedCode(SelectedCodeInfo{QStringLiteral("x"), QString(), QString(), ProgrammingLanguage::cpp,
                                                           std::nullopt}),
             text("```c++\n//  (lines )\nx\n```")},
            {"captured code with a name but no lines",
             MessageContent::capturedCode(
                 SelectedCodeInfo{QStringLiteral("x"), QStringLiteral("a.c"), none, ProgrammingLanguage::c, std::nullopt}),
             text("```c\nx\n```")},
            {"captured code without language",
             MessageContent::capturedCode(SelectedCodeInfo{QStringLiteral("x"), none, QStringLiteral("1-2"), std::nullopt, none}),
             text("```\nx\n```")},
            {"referenced file without language",
             MessageContent::mentionedFile(MentionedFileInfo{QStringLiteral("R.md"), QStringLiteral("docs/R.md"),
                                                             QStringLiteral("# Title\n```\ncode\n```"), none}),
             text("### Referenced File: R.md\n**Path:** `docs/R.md`\n```\n# Title\n```\ncode\n```\n```")},
            {"referenced file with language as stored",
             MessageContent::mentionedFile(MentionedFileInfo{QStringLiteral("a"), QStringLiteral("/a"), QString(),
                                                             QStringLiteral("Objective-C")}),
             text("### Referenced File: a\n**Path:** `/a`\n```Objective-C\n\n```")},
            {"documentation",
             MessageContent::mentionedDoc(MentionedDocInfo{QStringLiteral("Combine"), QStringLiteral("https://d.example/combine")}),
             text("### Referenced Apple Documentation: Combine\n**Documentation URL:** https://d.example/combine\n"
                  "Please refer to the official Apple documentation for Combine for detailed API information.")},
            {"plan without steps", MessageContent::plan(Plan{uuid(1), QStringLiteral("Empty"), {}, PlanStatus::partiallyCompleted}),
             text("## Plan: Empty\nStatus: partiallyCompleted\n")},
            {"plan marks only completed steps",
             MessageContent::plan(Plan{uuid(1),
                                       QStringLiteral("P"),
                                       {step(1, "a", PlanStepStatus::failed), step(2, "b", PlanStepStatus::skipped),
                                        step(10, "c", PlanStepStatus::completed)},
                                       PlanStatus::rejected}),
             text("## Plan: P\nStatus: rejected\n1. [ ] a\n2. [ ] b\n10. [x] c\n")},
            {"command execution",
             MessageContent::commandExecution(CommandExecution{uuid(1), QStringLiteral("ls"), CommandExecution::Status::running,
                                                               none, none, QDateTime::currentDateTimeUtc(),
                                                               CommandExecution::ExecutionType::terminal(), none}),
             none},
            {"tool call", MessageContent::toolCall(call("c", "n", "{}")), none},
            {"tool result", MessageContent::toolResult(QStringLiteral("r"), QStringLiteral("c")), none},
            {"image", MessageContent::image(pngAttachment(uuid(1))), none},
        };
        // Compares optionals, so a part that wrongly gave an empty text instead of none would
        // fail.
        for (const auto &row : rows)
            QVERIFY2(ChatMessage::renderPartAsText(row.part) == row.expected, row.name);
    }

    void changeSummaryItemsAndText()
    {
        const ChangeSet set{uuid(1), {change(2, "edit", "a", "1"), change(3, "edit", "b", "2"), change(4, "edit", "c", "3")}};
        const ChatMessage m = message(1, false, {MessageContent::changeSummary(set)});
        // One part can become several items: each of the three changes is sent as its own.
        QCOMPARE(m.toMessagePayload().content->arrayValue()->size(), 3);
        // Blocks are joined by a blank line, so three blocks have two such joints; the first block
        // has nothing before it and is not counted.
        QCOMPARE(m.plainTextContent().count(QStringLiteral("\n\n```@tandro:edit")), 2);
    }

    void imageItemsShareTheEncodedData()
    {
        // 3 * 1024 * 1024 is 3145728 bytes, a multiple of three, so the Base64 text has 4194304
        // characters and no padding.
        const QByteArray big(3 * 1024 * 1024, 'x');
        const ImageAttachment image = ImageAttachment::fromJson(
            QJsonObject{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                        {QStringLiteral("data"), QString::fromLatin1(big.toBase64())},
                        {QStringLiteral("mimeType"), QStringLiteral("image/gif")},
                        {QStringLiteral("fileSize"), big.size()}});
        const ChatMessage m = message(1, true, {MessageContent::image(image)});
        // Both payloads must stay alive until the comparison: the two references below point into
        // them, and a freed buffer could be handed out again at the same address.
        const auto first = m.toMessagePayload();
        const auto second = m.toMessagePayload();
        // std::get throws if the item is of another kind, so this also checks that the image
        // became an image item.
        const QString &url1 = std::get<MessageContentItem::ImageUrlContent>(first.content->arrayValue()->at(0).value).image_url.url;
        const QString &url2 = std::get<MessageContentItem::ImageUrlContent>(second.content->arrayValue()->at(0).value).image_url.url;
        QCOMPARE(url1.constData(), url2.constData()); // encoded once, shared since
        QVERIFY(url1.startsWith(QStringLiteral("data:image/gif;base64,eHh4")));
        // The prefix "data:image/gif;base64," has 5 + 9 + 8 = 22 characters, which makes 4194326
        // in all.
        QCOMPARE(url1.size(), 22 + big.toBase64().size()); // the whole image, no size limit
    }

    // What makes a message costly to store counts whatever part holds it:
    // a mentioned file, a tool's output or an image weighs like an answer's
    // text (the store encodes a heavy save off the main thread by it).
    void everyPartCountsTowardsTheEncodingSize()
    {
        // Large enough that a part left out of the sum cannot be mistaken for a small difference.
        const QString mega(1'000'000, u'x');
        CommandExecution run;
        run.command = QStringLiteral("ls");
        run.output = mega;
        SelectedCodeInfo code;
        code.code = mega;
        // 300 bytes become 300 / 3 * 4 = 400 Base64 characters, the size expected below; the data
        // URL prefix is not counted.
        const QByteArray pixels(300, 'p');
        const ImageAttachment image = ImageAttachment::fromData(pixels, ImageMimeType::png, std::nullopt);
        // The expected sizes show what counts: a command adds its own text to its output, 2 +
        // 1000000, while the name and path of a mentioned file and the id of a tool result add
        // nothing.
        const QList<std::pair<MessageContent, qsizetype>> parts{
            {MessageContent::text(mega), mega.size()},
            {MessageContent::mentionedFile({QStringLiteral("A.swift"), QStringLiteral("/p/A.swift"), mega, std::nullopt}),
             mega.size()},
            {MessageContent::toolResult(mega, QStringLiteral("call")), mega.size()},
            {MessageContent::commandExecution(run), mega.size() + 2},
            {MessageContent::capturedCode(code), mega.size()},
            {MessageContent::image(image), 400},
        };
        // Each part is measured alone in a message, so a wrong size cannot be hidden by another
        // part.
        for (const auto &[part, size] : parts) {
            const ChatMessage m = message(1, true, {part});
            QCOMPARE(messageEncodingSize(m), size);
        }
        // The streamed answer's growth still counts its words only.
        QCOMPARE(messageTextLength(message(1, true, {parts[1].first, MessageContent::text(QStringLiteral("hi"))})), 2);
    }

    void equality()
    {
        const ChatMessage a = message(1, true, {MessageContent::text(QStringLiteral("x"))});
        ChatMessage b = a;
        QCOMPARE(a, b);
        // An empty list is not the same as no list; the payloads differ too, as
        // renderingBranches() shows.
        b.toolCalls = QList<ToolCall>{};
        QVERIFY(!(a == b));
        // Reset before each change, so that every inequality rests on a single difference.
        b = a;
        // An empty context against none, the same distinction as for the tool calls.
        b.fileContextPayload = QString();
        QVERIFY(!(a == b));
        b = a;
        // The word is unchanged and only the kind of part differs, so equality must compare kinds
        // and not just text.
        b.content = {MessageContent::thinking(QStringLiteral("x"), false)};
        QVERIFY(!(a == b));
    }
};

TANDRO_TEST_MAIN(ChatMessageTest)
#include "tst_chat_message.moc"
