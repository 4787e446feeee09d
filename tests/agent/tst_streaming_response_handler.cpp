// A streamed answer becomes message parts: scripted event sequences in,
// part lists out; tool calls run after the answer in the order sent.
#include "agent/StreamingResponseHandler.h"
#include "apply/PartsDescription.h"
#include "base/Error.h"
#include "model/ChatMessage.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QJsonDocument>

#include <atomic>
#include <cstring>
#include <thread>

using namespace tandro;

namespace {

// One event per script line:
//   T:text        text delta            B:text:x     text block start with initial text
//   K             thinking block start  k:text       thinking delta
//   G:piece       signature delta of the thinking block
//   S             block stop            C:id:name    tool block start
//   J:fragment    tool argument JSON    M:n          message start with n input tokens
//   U:n           usage of n output tokens, with credits
StreamChunk event(const QString &line)
{
    const QString arg = line.mid(2);
    QJsonObject o;
    switch (line.at(0).unicode()) {
    case u'T':
        o = {{"type", "content_block_delta"}, {"delta", QJsonObject{{"type", "text_delta"}, {"text", arg}}}};
        break;
    case u'B':
        o = {{"type", "content_block_start"},
             {"content_block", QJsonObject{{"type", arg.section(u':', 0, 0)}, {"text", arg.section(u':', 1)}}}};
        break;
    case u'K':
        o = {{"type", "content_block_start"}, {"content_block", QJsonObject{{"type", "thinking"}, {"thinking", ""}}}};
        break;
    case u'k':
        o = {{"type", "content_block_delta"}, {"delta", QJsonObject{{"type", "thinking_delta"}, {"thinking", arg}}}};
        break;
    case u'G':
        o = {{"type", "content_block_delta"}, {"delta", QJsonObject{{"type", "signature_delta"}, {"signature", arg}}}};
        break;
    case u'S':
        o = {{"type", "content_block_stop"}, {"index", 0}};
        break;
    case u'C':
        o = {{"type", "content_block_start"},
             {"content_block",
              QJsonObject{{"type", "tool_use"}, {"id", arg.section(u':', 0, 0)}, {"name", arg.section(u':', 1)}}}};
        break;
    case u'I': // a call whose input comes whole with its start: "I:id:name:{json}"
        o = {{"type", "content_block_start"},
             {"content_block",
              QJsonObject{{"type", "tool_use"},
                          {"id", arg.section(u':', 0, 0)},
                          {"name", arg.section(u':', 1, 1)},
                          {"input", QJsonDocument::fromJson(arg.section(u':', 2).toUtf8()).object()}}}};
        break;
    case u'R': // the answer's end, with that stop reason
        o = {{"type", "message_delta"}, {"delta", QJsonObject{{"stop_reason", arg}}}};
        break;
    case u'J':
        o = {{"type", "content_block_delta"}, {"delta", QJsonObject{{"type", "input_json_delta"}, {"partial_json", arg}}}};
        break;
    case u'M':
        o = {{"type", "message_start"},
             {"message", QJsonObject{{"id", "msg"}, {"type", "message"}, {"role", "assistant"}, {"content", QJsonArray()},
                                     {"model", "m"},
                                     {"usage", QJsonObject{{"input_tokens", arg.toInt()}, {"output_tokens", 1}}}}}};
        break;
    case u'U':
        o = {{"type", "message_delta"},
             {"delta", QJsonObject{{"stop_reason", "end_turn"}}},
             {"usage", QJsonObject{{"output_tokens", arg.toInt()}}},
             {"credit_usage", QJsonObject{{"credit_deducted", "1"}, {"amount_deducted", "0.5"}, {"remaining_balance", "9"},
                                          {"monthly_remaining", "4"}, {"purchased_remaining", "5"}}}};
        break;
    default:
        qFatal("unknown script line");
    }
    return StreamChunk::fromJson(o);
}

// What one processStream call showed and did.
struct Outcome {
    QStringList updates; // the parts at every onUpdate
    QStringList lastTexts; // the last part's text at every onUpdate, kept as a view keeps it
    QList<qint64> progressTrail; // accumulatedChars of the first progress part, when it changes
    int completions = 0;
    QString completedText;
    QString completedQueue;
    QStringList toolCalls; // "id name arguments", in the order run
    QString partsDuringPlan; // what removeCreatePlanExecution returned
    QString error;
};

QCoro::Task<QString> answerTool(ToolCall call, Outcome *outcome, StreamingResponseHandler *handler)
{
    outcome->toolCalls.append(call.id + u' ' + call.function.name + u' ' + call.function.arguments);
    if (call.function.name == u"create_plan")
        outcome->partsDuringPlan = test::describe(handler->removeCreatePlanExecution());
    if (call.function.name.startsWith(u"fail"))
        throw Error(QStringLiteral("Tool failed: ") + call.function.name);
    if (call.function.name == u"long_tool")
        co_return QString(600, u'x');
    co_return QStringLiteral("result of ") + call.function.name;
}

enum class Tools { none, answered };

Outcome run(StreamingResponseHandler &handler, const QStringList &script, Tools tools = Tools::answered,
            const QString &failWith = {})
{
    Outcome outcome;
    auto [writer, channel] = makeChannel<StreamChunk>();
    for (const QString &line : script)
        writer.push(event(line));
    if (failWith.isEmpty())
        writer.finish();
    else
        writer.fail(Error(failWith));

    auto onUpdate = [&outcome](const QUuid &, const QList<MessageContent> &parts) {
        outcome.updates.append(test::describe(parts));
        if (const auto *text = parts.isEmpty() ? nullptr : parts.last().as<MessageContent::Text>())
            outcome.lastTexts.append(text->text);
        for (const auto &p : parts) {
            if (const auto *progress = p.as<CodeApplicationProgress>()) {
                if (outcome.progressTrail.isEmpty() || outcome.progressTrail.last() != progress->accumulatedChars)
                    outcome.progressTrail.append(progress->accumulatedChars);
                break;
            }
        }
    };
    auto onComplete = [&outcome](const QUuid &, const QList<QueuedCodeBlock> &queue, const QString &text) {
        ++outcome.completions;
        outcome.completedQueue = test::describe(queue);
        outcome.completedText = text;
    };
    StreamingResponseHandler::ToolCallCallback onToolCall;
    if (tools == Tools::answered)
        onToolCall = [&outcome, &handler](ToolCall call) { return answerTool(std::move(call), &outcome, &handler); };

    try {
        test::runSync(handler.processStream(std::move(channel), QUuid::createUuid(), onUpdate, onComplete, onToolCall));
    } catch (const std::exception &e) {
        outcome.error = errorMessage(e);
    }
    return outcome;
}

void addStreamRows()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QString>("parts");
    QTest::addColumn<int>("updates");
    QTest::addColumn<QString>("queue");

    QTest::newRow("text only") << QStringList{"T:Hel", "T:lo ", "T:world"} << "text(\"Hello world\")" << 3 << "";
    QTest::newRow("thinking then text")
        << QStringList{"K", "k:Let me", "k: think", "S", "T:Answer"}
        << "thinking(\"Let me think\") | text(\"Answer\")" << 5 << "";
    QTest::newRow("thinking never stopped") << QStringList{"K", "k:hm", "T:x"}
                                            << "thinking(\"hm\" streaming) | text(\"x\")" << 3 << "";
    QTest::newRow("stray thinking and initial block text are dropped")
        << QStringList{"k:lost", "B:text:Initial", "T:Body"} << "text(\"Body\")" << 1 << "";
    // An answer that ends without a whole answer says why at its end.
    const auto marked = [](const QString &shown, const char *reason) {
        return shown + QStringLiteral(" | text(\"") + ChatMessage::incompleteMark(QLatin1String(reason)) + u'"' + u')';
    };
    QTest::newRow("usage alone: no answer") << QStringList{"M:12", "U:40"}
                                            << marked("text(\"\")", "The model returned no answer.") << 1 << "";
    QTest::newRow("stopped by the content filter")
        << QStringList{"T:Part", "R:content_filter"}
        << marked("text(\"Part\")", "The answer was stopped by the provider's content filter.") << 2 << "";
    QTest::newRow("paused by the provider")
        << QStringList{"T:Part", "R:pause_turn"}
        << marked("text(\"Part\")", "The provider paused the answer before it was complete.") << 2 << "";
    QTest::newRow("a refusal without words") << QStringList{"R:refusal"}
                                             << marked("text(\"\")", "The model declined to answer.") << 1 << "";
    QTest::newRow("thinking alone: no answer")
        << QStringList{"K", "k:hm", "S", "R:end_turn"}
        << marked("thinking(\"hm\") | text(\"\")", "The model returned no answer.") << 4 << "";
    QTest::newRow("directive split over many deltas")
        << QStringList{"T:Intro\n``", "T:`@tandro:ed", "T:it(/p/A.swift)", "T:\nlet", "T: a = 1", "T:\n```@tan",
                       "T:dro:end\nDo", "T:ne"}
        << "text(\"Intro\\n\") | progress(edit /p/A.swift 28 accumulating) | text(\"\\nDone\")" << 12
        << "edit /p/A.swift swift @1 \"let a = 1\"";
    QTest::newRow("two directives in one delta")
        << QStringList{"T:A\n```@tandro:create(/p/B.swift)\nstruct B {}\n```@tandro:end\nmid\n"
                       "```@tandro:delete(/p/C.m)\n```@tandro:end\nZ"}
        << "text(\"A\\n\") | progress(create /p/B.swift 11 queued) | text(\"\\nmid\\n\") | "
           "progress(delete /p/C.m 0 queued) | text(\"\\nZ\")"
        << 1 << "create /p/B.swift swift @1 \"struct B {}\" | delete /p/C.m objective-c @3 \"\"";
    QTest::newRow("text stops where the next directive starts")
        << QStringList{"T:Intro\n```@tandro:edit(/a.swift)\nx\n```@tandro:end\nNext ```@tan", "T:dro:cre", "T:ate(/b"}
        << "text(\"Intro\\n\") | progress(edit /a.swift 1 queued) | text(\"\\nNext \")" << 3
        << "edit /a.swift swift @1 \"x\"";
    QTest::newRow("thinking after a block moves the parts")
        << QStringList{"T:```@tandro:edit(/a.swift)\nx\n```@tandro:end\nok", "K", "k:t", "T:!"}
        << "thinking(\"t\" streaming) | text(\"\") | progress(edit /a.swift 1 queued) | text(\"\\nok!\")" << 4
        << "edit /a.swift swift @2 \"x\"";
}

} // namespace

class StreamingResponseHandlerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void turnsEventsIntoParts_data() { addStreamRows(); }
    void turnsEventsIntoParts()
    {
        QFETCH(QStringList, script);
        QFETCH(QString, parts);
        QFETCH(int, updates);
        QFETCH(QString, queue);

        StreamingResponseHandler handler{CodeBlockDetector()};
        const Outcome outcome = run(handler, script);
        QCOMPARE(outcome.error, QString());
        QCOMPARE(test::describe(handler.currentSegments()), parts);
        QCOMPARE(outcome.updates.size(), updates);
        if (updates > 0)
            QCOMPARE(outcome.updates.last(), parts);
        QCOMPARE(outcome.completions, 1);
        QCOMPARE(outcome.completedQueue, queue);
        QCOMPARE(outcome.completedText, handler.streamedContent());
        QVERIFY(outcome.toolCalls.isEmpty());
    }

    // Every form of the text part handed out keeps its text, whether all the
    // earlier forms are still held or only the last one (as the message on
    // screen holds it); the forms share the streamed text's characters, which
    // move only when their space runs out, never once per piece.
    void textPartGrowsWithoutCopyingWhatIsHeld()
    {
        QStringList script;
        QString expected;
        const auto piece = [](int i) { return QStringLiteral("piece %1 of the answer, caf\u00e9 \u2713\n").arg(i); };
        for (int i = 0; i < 400; ++i) {
            script.append(u"T:"_qs + piece(i));
            expected += piece(i);
        }
        StreamingResponseHandler handler{CodeBlockDetector()};
        Outcome outcome = run(handler, script);
        QCOMPARE(outcome.lastTexts.size(), script.size());
        qsizetype length = 0;
        for (qsizetype i = 0; i < outcome.lastTexts.size(); ++i) {
            length += script[i].size() - 2;
            QCOMPARE(outcome.lastTexts[i], expected.first(length));
        }
        QSet<const QChar *> formBuffers;
        for (const QString &form : outcome.lastTexts)
            formBuffers.insert(form.constData());
        QVERIFY2(formBuffers.size() <= 16, qPrintable(QString::number(formBuffers.size())));
        QCOMPARE(outcome.lastTexts.last().constData(), handler.streamedContent().constData());
        // A held form that is changed gets characters of its own.
        QString held = outcome.lastTexts[10];
        const QString before = outcome.lastTexts[11];
        held.append(u"changed"_qs);
        QCOMPARE(outcome.lastTexts[11], before);
        QCOMPARE(held, expected.first(outcome.lastTexts[10].size()) + u"changed"_qs);
        QCOMPARE(test::describe(handler.currentSegments()), test::describe({MessageContent::text(expected)}));

        // Only the last form held: a few buffers for the whole answer.
        GrowingText growing;
        QString shown;
        QString whole;
        QSet<const QChar *> buffers;
        for (int i = 0; i < 4000; ++i) {
            growing.append(piece(i));
            QCOMPARE(shown, whole);
            whole += piece(i);
            shown = growing.text();
            buffers.insert(shown.constData());
        }
        QCOMPARE(shown, whole);
        QVERIFY2(buffers.size() <= 64, qPrintable(QString::number(buffers.size())));
    }

    // Copies held as the chat holds them while an answer streams: the shown
    // text and the one before it, saves that each keep theirs for a while
    // and the history's, which the next save's replaces. Every copy keeps its
    // text while the text grows past it; once settled the text stays, and
    // grows again.
    void textGrowsBesideCopiesHeldForLong()
    {
        GrowingText growing;
        QString whole;
        QList<QString> shown;
        QList<QString> saves;
        QString history;
        for (int i = 0; i < 1200; ++i) {
            const QString piece = QStringLiteral("piece %1 \U0001F600 e\u0301; ").arg(i);
            growing.append(piece);
            whole += piece;
            QCOMPARE(growing.text(), whole);
            QVERIFY(growing.text().utf16()[whole.size()] == 0);
            shown.append(growing.text());
            if (shown.size() > 2)
                shown.removeFirst();
            if (i % 40 == 0)
                saves.append(growing.text());
            if (saves.size() > 2 || (i % 40 == 20 && !saves.isEmpty()))
                history = saves.takeFirst();
            for (const QString &copy : shown + saves + QList<QString>{history}) {
                QVERIFY(QStringView(copy) == QStringView(whole).first(copy.size()));
            }
        }

        growing.settle();
        QCOMPARE(growing.text(), whole);
        shown.clear();
        saves.clear();
        history.clear();
        growing.append(u"the end"_qs);
        QCOMPARE(growing.text(), whole + u"the end"_qs);
    }

    // A copy read on another thread while the text grows on this one stays
    // what it was.
    void aCopyReadOnAnotherThreadStaysWhole()
    {
        GrowingText growing;
        growing.append(u"start "_qs);
        for (int round = 0; round < 40; ++round) {
            const QString copy = growing.text();
            const QString own(copy.constData(), copy.size()); // characters of its own
            std::atomic<bool> whole{true};
            std::atomic<bool> appended{false};
            std::thread reader([copy, own, &whole, &appended] {
                do {
                    if (copy.size() != own.size() ||
                        std::memcmp(copy.utf16(), own.utf16(), size_t(own.size()) * sizeof(char16_t)) != 0)
                        whole = false;
                } while (!appended.load());
            });
            for (int i = 0; i < 50; ++i)
                growing.append(QStringLiteral("round %1 piece %2; ").arg(round).arg(i));
            appended = true;
            reader.join();
            QVERIFY2(whole.load(), qPrintable(QString::number(round)));
            QCOMPARE(copy, own);
        }
    }

    // A copy of the text is known to begin the text's later copies while
    // the chat holds two (the shown text and the one before it), so a view
    // need not compare them, but for the few pieces at which the characters
    // moved to more room (the view then compares). Only copies of one text since it last started
    // are known so: not those of a text started again, of another growing
    // text, nor strings made apart. Copies of a text gone still share their
    // characters, so they are still known.
    void tellsWhichCopyIsAnotherGrown()
    {
        GrowingText growing;
        growing.append(u"start\n"_qs);
        const QString early = growing.text();
        QString before;
        QString shown = early;
        int moves = 0;
        for (int i = 0; i < 3000; ++i) {
            growing.append(QStringLiteral("piece %1\n").arg(i).repeated(i % 7 + 1));
            before = shown;
            shown = growing.text();
            if (shown.constData() != before.constData())
                ++moves;
            else
                QVERIFY2(GrowingText::isKnownGrowth(shown, before), qPrintable(QString::number(i)));
            QVERIFY(!GrowingText::isKnownGrowth(before, shown));
        }
        QVERIFY2(moves <= 12, qPrintable(QString::number(moves)));
        const QString moved = growing.text();
        growing.append(u"more\n"_qs);
        QVERIFY(GrowingText::isKnownGrowth(growing.text(), moved));
        QVERIFY(!GrowingText::isKnownGrowth(QString(shown.constData(), shown.size()), before));

        GrowingText other;
        other.assign(before);
        other.append(u"more"_qs);
        QVERIFY(!GrowingText::isKnownGrowth(other.text(), before));

        growing.assign(u"A new text"_qs);
        const QString restarted = growing.text();
        growing.append(u" grows"_qs);
        QVERIFY(GrowingText::isKnownGrowth(growing.text(), restarted));
        QVERIFY(!GrowingText::isKnownGrowth(growing.text(), early));
        {
            GrowingText gone;
            gone.append(u"held "_qs);
            before = gone.text();
            gone.append(u"and grown"_qs);
            shown = gone.text();
            QVERIFY(GrowingText::isKnownGrowth(shown, before));
        }
        QVERIFY(GrowingText::isKnownGrowth(shown, before));
    }

    void followsTheOpenBlockWithItsCharacterCount()
    {
        StreamingResponseHandler handler{CodeBlockDetector()};
        const Outcome outcome = run(handler, {"T:Intro\n```@tandro:edit(/p/A.swift)", "T:\nlet", "T: a = 1",
                                              "T:\n```@tan", "T:dro:end\nDone"});
        QCOMPARE(outcome.progressTrail, (QList<qint64>{0, 4, 10, 18, 30}));
        // While the block is open its text goes to the progress part only.
        QCOMPARE(outcome.updates[2], "text(\"Intro\\n\") | progress(edit /p/A.swift 4 accumulating) | text(\"\")");
        QCOMPARE(test::describe(handler.codeBlockQueue()), "edit /p/A.swift swift @1 \"let a = 1\"");
    }

    void keepsTheLastUsageAndCredits()
    {
        StreamingResponseHandler handler{CodeBlockDetector()};
        run(handler, {"M:12"});
        QCOMPARE(handler.lastUsage(), (Usage{12, 1, {}, {}}));
        QVERIFY(!handler.lastCreditUsage());
        run(handler, {"T:a", "U:40"});
        QCOMPARE(handler.lastUsage(), (Usage{{}, 40, {}, {}})); // replaced, not added
        QCOMPARE(handler.lastCreditUsage()->remainingBalance, QStringLiteral("9"));
    }

    void runsToolCallsInTheOrderSent()
    {
        StreamingResponseHandler handler{CodeBlockDetector()};
        const Outcome outcome =
            run(handler, {"T:Let me look.", "C:toolu_b:grep_project", "J:{\"query\":", "J:\"Chat\"}", "S",
                          "C:toolu_a:read_files", "J:{\"file_paths\":[]}", "S", "C:toolu_c:fail_tool", "S",
                          "C:toolu_0:long_tool", "S"});
        QCOMPARE(outcome.toolCalls, (QStringList{"toolu_b grep_project {\"query\":\"Chat\"}",
                                                 "toolu_a read_files {\"file_paths\":[]}", "toolu_c fail_tool ",
                                                 "toolu_0 long_tool "}));
        QCOMPARE(outcome.updates[4], "text(\"Let me look.\") | exec(grep_project running) | exec(read_files running) | "
                                     "exec(fail_tool running) | exec(long_tool running)");
        QCOMPARE(test::describe(handler.currentSegments()),
                 "text(\"Let me look.\") | exec(grep_project completed \"result of grep_project\") | "
                 "exec(read_files completed \"result of read_files\") | "
                 "exec(fail_tool failed error=\"Tool failed: fail_tool\") | "
                 "exec(long_tool completed " + test::quoted(QString(500, u'x')) + ")");
        QCOMPARE(outcome.completions, 1);

        const auto *grep = handler.currentSegments()[1].as<CommandExecution>();
        QCOMPARE(grep->toolCallId, QStringLiteral("toolu_b"));
        QCOMPARE(grep->type, CommandExecution::ExecutionType::tool("grep_project", "{\"query\":\"Chat\"}"));
    }

    // A server that sends a call's input whole with its start, and one that
    // sends an empty start and the input in deltas.
    void takesTheInputOfTheCallsStart()
    {
        StreamingResponseHandler handler{CodeBlockDetector()};
        const Outcome outcome =
            run(handler, {"I:t1:read_files:{\"file_paths\":[\"a.txt\"]}", "S", "I:t2:grep_project:{}",
                          "J:{\"query\":\"x\"}", "S", "R:tool_use"});
        QCOMPARE(outcome.toolCalls, (QStringList{"t1 read_files {\"file_paths\":[\"a.txt\"]}",
                                                 "t2 grep_project {\"query\":\"x\"}"}));
    }

    void cancelsCallsThatCannotRun()
    {
        StreamingResponseHandler handler{CodeBlockDetector()};
        // The block of the second call never closes.
        Outcome outcome = run(handler, {"C:t1:grep_project", "J:{}", "S", "C:t2:read_files", "J:{\"file"});
        QCOMPARE(outcome.toolCalls, QStringList{"t1 grep_project {}"});
        QCOMPARE(test::describe(handler.currentSegments()),
                 "text(\"\") | exec(grep_project completed \"result of grep_project\") | exec(read_files cancelled)");
        QCOMPARE(outcome.completions, 1);

        // Without a tool callback complete calls stay running and the answer completes at once.
        handler.reset();
        outcome = run(handler, {"C:t1:grep_project", "S"}, Tools::none);
        QCOMPARE(test::describe(handler.currentSegments()), "text(\"\") | exec(grep_project running)");
        QCOMPARE(outcome.completions, 1);

        // The same id announced twice: one call with the later arguments; the earlier part is
        // cancelled and the later one shows the result, so no part stays running.
        handler.reset();
        outcome = run(handler, {"C:x:read_files", "J:{1}", "S", "C:x:read_files", "J:{2}", "S"});
        QCOMPARE(outcome.toolCalls, QStringList{"x read_files {2}"});
        QCOMPARE(test::describe(handler.currentSegments()),
                 "text(\"\") | exec(read_files cancelled) | exec(read_files completed \"result of read_files\")");
    }

    void failingStreamKeepsItsParts()
    {
        StreamingResponseHandler handler{CodeBlockDetector()};
        const Outcome outcome = run(handler, {"T:Partial answer", "C:t1:grep_project", "S", "C:t2:read_files"},
                                    Tools::answered, QStringLiteral("Stream broke"));
        QCOMPARE(outcome.error, QStringLiteral("Stream broke"));
        QCOMPARE(outcome.completions, 0);
        QVERIFY(outcome.toolCalls.isEmpty());
        QCOMPARE(handler.streamedContent(), QStringLiteral("Partial answer"));
        QCOMPARE(test::describe(handler.currentSegments()),
                 "text(\"Partial answer\") | exec(grep_project cancelled) | exec(read_files cancelled)");
    }

    void removesThePlanCallWhileItRuns()
    {
        StreamingResponseHandler handler{CodeBlockDetector()};
        const Outcome outcome = run(handler, {"C:p1:read_files", "S", "C:p2:create_plan", "J:{\"title\":\"T\"}", "S",
                                              "C:p3:grep_project", "S"});
        QCOMPARE(outcome.partsDuringPlan,
                 "text(\"\") | exec(read_files completed \"result of read_files\") | exec(grep_project running)");
        QCOMPARE(test::describe(handler.currentSegments()),
                 "text(\"\") | exec(read_files completed \"result of read_files\") | "
                 "exec(grep_project completed \"result of grep_project\")");
        // Nothing left to remove.
        QCOMPARE(test::describe(handler.removeCreatePlanExecution()), test::describe(handler.currentSegments()));
    }

    // The signature that ends a thinking block stays with that block's part
    // (in pieces, or none at all), and the answer's ended blocks are listed
    // for the next round's request; a stray signature changes nothing.
    void signaturesStayWithTheirThinking()
    {
        StreamingResponseHandler handler{CodeBlockDetector()};
        const Outcome outcome =
            run(handler, {"G:stray", "K", "k:first", "G:Eq", "G:ab==", "S", "K", "k:second", "S", "T:Answer", "G:late"});
        QCOMPARE(outcome.error, QString());
        const QList<MessageContent> &parts = handler.currentSegments();
        QCOMPARE(parts.size(), 3);
        QCOMPARE(parts[0], MessageContent::thinking(QStringLiteral("second"), false));
        QCOMPARE(parts[1], MessageContent::thinking(QStringLiteral("first"), false, QStringLiteral("Eqab==")));
        QCOMPARE(parts[2], MessageContent::text(QStringLiteral("Answer")));
        const QList<MessageContent::Thinking> ended = handler.answerThinking();
        QCOMPARE(ended.size(), 2);
        QCOMPARE(ended[0].text, QStringLiteral("first"));
        QCOMPARE(ended[0].signature, std::optional<QString>(QStringLiteral("Eqab==")));
        QCOMPARE(ended[1].signature, std::nullopt);

        // The next round starts without them; the parts keep theirs.
        handler.resetForNextIteration();
        QVERIFY(handler.answerThinking().isEmpty());
        QCOMPARE(handler.currentSegments()[1].get<MessageContent::Thinking>().signature,
                 std::optional<QString>(QStringLiteral("Eqab==")));
    }

    void nextIterationKeepsThePartsOfTheTurn()
    {
        StreamingResponseHandler handler{CodeBlockDetector()};
        run(handler, {"M:7", "K", "k:plan", "S", "T:Intro", "C:t1:file_tree", "S"});
        handler.resetForNextIteration();
        QCOMPARE(test::describe(handler.currentSegments()),
                 "thinking(\"plan\") | text(\"Intro\") | exec(file_tree completed \"result of file_tree\") | text(\"\")");
        QCOMPARE(handler.streamedContent(), QString());
        QVERIFY(handler.accumulatedToolCalls().isEmpty());
        QCOMPARE(handler.lastUsage(), (Usage{7, 1, {}, {}}));

        const Outcome second = run(handler, {"T:Second ```@tandro:create(/n.swift)\nlet n = 0\n```@tandro:end\n"});
        QCOMPARE(test::describe(handler.currentSegments()),
                 "thinking(\"plan\") | text(\"Intro\") | exec(file_tree completed \"result of file_tree\") | "
                 "text(\"Second \") | progress(create /n.swift 9 queued) | text(\"\\n\")");
        QCOMPARE(second.completedQueue, "create /n.swift swift @4 \"let n = 0\"");
        QCOMPARE(second.completedText, handler.streamedContent());

        handler.reset();
        QCOMPARE(test::describe(handler.currentSegments()), "text(\"\")");
        QVERIFY(!handler.lastUsage());
    }
};

TANDRO_TEST_MAIN(StreamingResponseHandlerTest)
#include "tst_streaming_response_handler.moc"
