// Tests of message parts as stored: round trips, lenient and strict reads, tool calls, random edits.
#include "base/Dates.h"
#include "base/Json.h"
#include "base/Text.h"
#include "model/ChatMessage.h"
#include "store/ChatEntities.h"
#include "store/StoredMessageContent.h"
#include "store/SwiftDataContainer.h"

#include "support/TestMain.h"

#include <QBuffer>
#include <QImage>
#include "support/TestFolder.h"

using namespace tandro;

namespace {

// The round-trip test calls this again and compares the result with the bytes that everyKind
// stored, so each call must give the same bytes: size, format and colour are fixed.
QByteArray pngBytes()
{
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A buffer has no file name from which Qt could take the format, so the format is named. The
    // buffer must already be open for writing.
    image.save(&buffer, "PNG");
    return bytes;
}

// The first number is the milliseconds from 1970 to the start of 2001 in UTC. The second puts the
// moment 700,000,000.123 seconds after that, the value the round-trip test expects in the stored
// JSON. The odd 123 ms show whether fractions of a second survive.
const QDateTime executedAt = QDateTime::fromMSecsSinceEpoch(978'307'200'000 + 700'000'000'123, Qt::UTC);

// One part of every kind, with payloads that use their optional fields.
QList<MessageContent> everyKind()
{
    CodeChangeSummary change;
    change.id = QUuid::createUuid();
    change.fileName = "A.swift";
    change.filePath = "/p/A.swift";
    change.additions = 2;
    change.codeSnippet = "let a = 1";
    change.suggestionType = "edit";
    change.originalCode = "let a = 0";
    change.diffLines = QList<DiffLine>{{QUuid::createUuid(), "let a = 1", DiffLineType::added, 3}};

    CodeApplicationProgress progress;
    progress.id = QUuid::createUuid();
    progress.commandType = "edit";
    progress.filePath = "/p/A.swift";
    progress.accumulatedChars = 12;
    // This status carries a text as well as a state, so both must come back from the stored form.
    progress.status = CodeApplicationProgress::Status::error("merge failed");
    progress.suggestedCode = "let b = 2";

    CommandExecution exec;
    exec.id = QUuid::createUuid();
    exec.command = "xcodebuild";
    exec.status = CommandExecution::Status::completed;
    exec.output = "ok";
    exec.timestamp = executedAt;
    exec.type = CommandExecution::ExecutionType::tool("build_project", R"({"scheme":"App"})");
    exec.toolCallId = "call_1";

    ToolCall call;
    call.id = "call_1";
    // The arguments are JSON held as plain text. When stored, their quotes are escaped inside the
    // outer JSON, and reading must undo exactly one level.
    call.function = {"grep_project", R"({"pattern":"foo"})"};

    SelectedCodeInfo captured{"func f() {}", "A.swift", "3-5", ProgrammingLanguage::swift, "/p/A.swift"};
    MentionedFileInfo file{"B.swift", "/p/B.swift", "struct B {}", "swift"};
    MentionedDocInfo doc{"SwiftUI", "https://example.com/swiftui"};

    Plan plan;
    plan.id = QUuid::createUuid();
    plan.title = "Refactor";
    // One step has a detail and the other has none, so a present and an absent optional field are
    // both covered.
    plan.steps = {{QUuid::createUuid(), 1, "Read", "detail", PlanStepStatus::completed},
                  {QUuid::createUuid(), 2, "Write", std::nullopt, PlanStepStatus::pending}};
    plan.status = PlanStatus::executing;

    // Tests pick parts from this list by position (0, 3, 6, 10 and 11) and compare it with a list
    // of type names in the same order. Add a new kind at the end, or move those positions too.
    // Each call makes new UUIDs, so a test that compares parts has to keep one list instead of
    // calling twice.
    return {
        MessageContent::text("Fix this"),
        MessageContent::changeSummary(ChangeSet{QUuid::createUuid(), {change}}),
        MessageContent::codeApplicationProgress(progress),
        MessageContent::commandExecution(exec),
        MessageContent::thinking("Let me think", false, QStringLiteral("EqRsig+/=")),
        MessageContent::toolCall(call),
        MessageContent::toolResult("3 matches", "call_1"),
        MessageContent::capturedCode(captured),
        MessageContent::mentionedFile(file),
        MessageContent::mentionedDoc(doc),
        MessageContent::image(ImageAttachment::fromData(pngBytes(), ImageMimeType::png, QStringLiteral("shot.png"))),
        MessageContent::plan(plan),
    };
}

// Stored rows for the one-pass reader: well-formed ones in every layout, and
// ones with each kind of fault.
void addStoredRows()
{
    // The column name must match the QFETCH in the test that reads it. The rows state no expected
    // outcome: that is whatever the document reader gives for the same bytes, so good and faulty
    // rows can share one table.
    QTest::addColumn<QByteArray>("bytes");
    const auto row = [](const char *name, const QByteArray &bytes) { QTest::newRow(name) << bytes; };
    row("every kind", storedContent::encodeParts(everyKind()));
    row("keys in another order, with spaces",
        "[ {\"type\" : \"toolResult\", \"toolCallId\":\"c\" ,\"toolResult\":\"r\"}\n,\t{\"type\":\"text\",\"text\":\"t\"} ]");
    // In a raw string the backslashes reach the reader as they stand. The last two escapes are a
    // surrogate pair and together make one character.
    row("escapes", R"([{"text":"a\"b\\c\/d\b\f\n\r\t\u00e9\u20ac\ud83d\ude00 end","type":"text"}])");
    row("text beyond ASCII", "[{\"text\":\"Gr\xc3\xbc\xc3\x9f \xf0\x9f\x91\x8b\",\"type\":\"thinking\",\"thinking\":\"x\"}]");
    row("thinking with its signature", R"([{"type":"thinking","thinking":"t","signature":"s\u00e9"}])");
    row("thinking saved before signatures were kept", R"([{"type":"thinking","thinking":"t"}])");
    row("thinking with a null signature", R"([{"signature":null,"type":"thinking","thinking":"t"}])");
    row("thinking with a signature that is not text", R"([{"type":"thinking","thinking":"t","signature":7}])");
    // Values under unknown keys still have to be passed over correctly, including an object that
    // holds a list that holds an object, before the reader reaches the type and the text.
    row("stray keys of every JSON kind",
        R"([{"n":-1.5e3,"b":true,"z":null,"o":{"a":[1,{"b":"c"}]},"type":"text","text":"x","f":false}])");
    // The encoder writes the payload before the type, as the exact bytes in the lenient-reading
    // test show for a text. Here the type comes first, so the reader may not depend on either
    // order.
    row("an object payload after its type", R"([{"type":"toolCall","toolCall":{"id":"a","type":"function","function":{"name":"n","arguments":"{}"}}}])");
    row("empty list with spaces", " [ ] ");
    row("empty text", R"([{"type":"text","text":""}])");
    // The repeated block is 31 bytes long. As 31 is odd, 40 repeats move each escape and each
    // multi-byte character through every offset of an 8, 16 or 32 byte step. The literal is split
    // after \xa9 because the c and d that follow are hex digits and would otherwise be taken into
    // that escape.
    row("a long text of escapes and characters beyond ASCII at every offset",
        "[{\"type\":\"text\",\"text\":\"" +
            QByteArray("ab\\n\xc3\xa9" "cd\\t\xe2\x82\xac\\\"e\xf0\x9f\x91\x8b\\u00e9fgh\\\\").repeated(40) + "\"}]");
    row("a text wholly beyond ASCII", "[{\"type\":\"text\",\"text\":\"" +
                                           QByteArray("\xe6\xbc\xa2\xe5\xad\x97").repeated(200) + "\"}]");
    // The escape stands for the letter e, so the value is "text" once unescaped. Comparing the raw
    // bytes with the type names would miss it.
    row("a type name written with an escape", R"([{"type":"t\u0065xt","text":"a"}])");
    row("a tool call of another type",
        R"([{"type":"toolCall","toolCall":{"id":"a","type":"custom","function":{"name":"n","arguments":""}}}])");
    // The lone \xc3 starts a two-byte character that never ends. It sits under a key that no part
    // uses, so the readers agree only if a skipped text is judged as the document parser judges
    // it.
    row("invalid UTF-8 in a stray text", "[{\"type\":\"text\",\"text\":\"x\",\"note\":\"\xc3\"}]");
    row("invalid UTF-8 in a text", "[{\"text\":\"bad \xff\",\"type\":\"text\"}]");
    // These two bytes are a forbidden longer spelling of the slash, which UTF-8 writes as the
    // single byte 2F.
    row("overlong UTF-8", "[{\"text\":\"\xc0\xaf\",\"type\":\"text\"}]");
    // These three bytes spell U+D800, half of a surrogate pair, which UTF-8 does not allow on its
    // own.
    row("encoded surrogate", "[{\"text\":\"\xed\xa0\x80\",\"type\":\"text\"}]");
    row("unpaired surrogate escape", R"([{"text":"\ud83d x","type":"text"}])");
    // This is not a raw string, so a real tab byte lands inside the text. JSON requires it to be
    // escaped there.
    row("control character in a text", "[{\"text\":\"a\tb\",\"type\":\"text\"}]");
    row("unknown escape", R"([{"text":"\q","type":"text"}])");
    // JSON numbers may not begin with a zero followed by more digits. The key itself is ignored,
    // but its value still has to be checked.
    row("bad number in a stray key", R"([{"n":01,"type":"text","text":"x"}])");
    // Both readers must settle on the same one of the two values, or both refuse.
    row("repeated key", R"([{"text":"a","text":"b","type":"text"}])");
    row("text after the list", R"([{"text":"a","type":"text"}] x)");
    row("trailing comma", R"([{"text":"a","type":"text"},])");
    row("unterminated", R"([{"text":"a","type":"text"})");
    // The key spells "text" after unescaping, so keys need the same treatment as values before
    // they are compared.
    row("escaped key", R"([{"t\u0065xt":"a","type":"text"}])");
    row("unknown kind", R"([{"type":"video","video":{}}])");
    row("payload of the wrong shape", R"([{"type":"toolCall","toolCall":{"id":"a"}}])");
    row("payload not an object", R"([{"type":"plan","plan":[]}])");
    row("element not an object", R"([1])");
}

// Stored tool-call lists, read like the parts.
void addToolCallRows()
{
    QTest::addColumn<QByteArray>("bytes");
    const auto row = [](const char *name, const QByteArray &bytes) { QTest::newRow(name) << bytes; };
    // The arguments hold a backslash followed by n, not a line break. Stored, the backslash is
    // doubled, and a reader that unescapes twice would turn it into a line break.
    row("two calls", json::toBytes(ToolCall::listToJson({{"a", "function", {"read_files", R"({"p":"\n"})"}},
                                                         {"b", "function", {"grep", ""}}})));
    row("empty", "[]");
    row("keys in another order, a stray key",
        R"([ {"type":"function","function":{"arguments":"{}","name":"x","n":[1]},"id":"c","extra":true} ])");
    row("arguments missing", R"([{"id":"a","type":"function","function":{"name":"x"}}])");
    row("id not a text", R"([{"id":1,"type":"function","function":{"name":"x","arguments":""}}])");
    row("element not an object", R"([[]])");
    row("not a list", R"({"id":"a"})");
    row("invalid UTF-8 in a stray key", "[{\"id\":\"a\",\"type\":\"f\",\"x\":\"\xff\","
                                        "\"function\":{\"name\":\"x\",\"arguments\":\"\"}}]");
}

// What reading stored parts gave: the parts, or the error's text.
struct PartsReading {
    // Empty when reading failed, even if earlier elements were good.
    QList<MessageContent> parts;
    // Left empty when reading succeeded.
    QString error;
};

// The document reader: parse, then each element through decodePart.
PartsReading readWithTheDocumentReader(const QByteArray &bytes)
{
    PartsReading out;
    try {
        const QJsonArray array = json::parseArray(bytes);
        for (qsizetype i = 0; i < array.size(); ++i) {
            // On a value of another kind, toObject gives an empty object, and the error would then
            // be about a missing key. The check keeps the real cause and the position, counted
            // from 0.
            if (!array.at(i).isObject())
                json::fail(QStringLiteral("Message part %1 is not an object").arg(i));
            out.parts.append(storedContent::decodePart(array.at(i).toObject()));
        }
    } catch (const json::JsonError &e) {
        // Parts decoded before the failure are dropped, since one bad element fails the whole
        // list. Without this, a good part followed by a bad one would leave one part beside the
        // error.
        out = {{}, e.message()};
    }
    return out;
}

// Gives the outcome in the same form as the document reader, so that parts and error text can be
// compared directly. Only JsonError becomes a result; another exception would escape to the test.
PartsReading readInOnePass(const QByteArray &bytes)
{
    try {
        return {storedContent::decodeParts(bytes), {}};
    } catch (const json::JsonError &e) {
        return {{}, e.message()};
    }
}

// Well-formed rows with random edits (bytes changed, put in, taken out, from
// the bytes that matter to the reader): whatever comes out, the one-pass
// reader and the document reader agree.
void checkRandomEditsAgree(int rounds)
{
    const QList<QByteArray> seeds = {
        storedContent::encodeParts(everyKind()),
        R"([{"text":"a\"b\\c\/d\b\f\n\r\t\u00e9\u20ac\ud83d\ude00 end","type":"text"}])",
        "[{\"text\":\"Gr\xc3\xbc\xc3\x9f \xf0\x9f\x91\x8b\",\"type\":\"thinking\",\"thinking\":\"x\"}]",
    };
    // Backslash, quote, hex digits, structure, bytes beyond ASCII, controls.
    const QByteArray alphabet = QByteArray::fromHex("5c2275303138396166644342417b7d5b5d2c3a2080bfc3e2edf0f4ff0a01746e72");
    // A fixed start makes every run produce the same edits, so a disagreement can be repeated.
    quint32 state = 12345;
    const auto next = [&state] {
        // Unsigned overflow is intended: the sequence runs modulo 2^32.
        state = state * 1664525u + 1013904223u;
        // The lowest bits of such a sequence repeat after a few steps, the very lowest simply
        // alternating. They are dropped because the callers take small remainders, which would
        // otherwise follow a pattern.
        return state >> 8;
    };
    for (int round = 0; round < rounds; ++round) {
        // This is a copy, so the edits of one round do not reach the next.
        QByteArray bytes = seeds[qsizetype(next() % seeds.size())];
        // One to four edits, each made on the result of the one before.
        for (quint32 edits = 1 + next() % 4; edits > 0; --edits) {
            // The size is never zero here: a round removes at most four bytes and every seed is
            // much longer. A shorter seed could lead to a remainder by zero.
            const auto at = qsizetype(next() % quint32(bytes.size()));
            // Drawn even when the edit turns out to be a removal, so each edit uses the same
            // number of draws.
            const char c = alphabet[qsizetype(next() % quint32(alphabet.size()))];
            switch (next() % 3) {
            case 0: bytes[at] = c; break;
            // The position is below the size, so a byte goes in before an existing one and is
            // never added at the very end.
            case 1: bytes.insert(at, c); break;
            default: bytes.remove(at, 1); break;
            }
        }
        const PartsReading expected = readWithTheDocumentReader(bytes), read = readInOnePass(bytes);
        // The edited bytes may not be printable, so they are shown as hex. A failure returns from
        // this function, which ends the rounds at the first disagreement.
        QVERIFY2(read.error == expected.error && read.parts == expected.parts, bytes.toHex().constData());
    }
}

} // namespace

// QTest runs the private slots as tests, and a slot ending in _data fills the table for the slot
// of the same name without that ending. Only the store test uses m_dir; the others work on bytes
// in memory.
class TestStoredMessageContent : public QObject {
    Q_OBJECT

    tandro::test::TestFolder m_dir;

private Q_SLOTS:
    // Checks the parts after a round trip and then the stored JSON itself. The round trip alone
    // would still pass if encoder and decoder changed a key name together, although rows already
    // stored could then no longer be read.
    void everyKindRoundTrips()
    {
        const QList<MessageContent> parts = everyKind();
        // Ties the sample list to the type names and positions used below. A new kind has to be
        // added to both.
        QCOMPARE(parts.size(), 12);
        const QByteArray bytes = storedContent::encodeParts(parts);
        const QList<MessageContent> back = storedContent::decodeParts(bytes);
        QCOMPARE(back.size(), parts.size());
        for (qsizetype i = 0; i < parts.size(); ++i) {
            QCOMPARE(back[i].kind(), parts[i].kind());
            QVERIFY2(back[i] == parts[i], qPrintable(storedContent::typeName(parts[i].kind())));
        }
        // Images compare by id only: the bytes must come back too.
        const auto &image = back[10].get<ImageAttachment>();
        QCOMPARE(image.data(), pngBytes());
        QCOMPARE(image.fileName(), std::optional<QString>("shot.png"));

        // The stored form: "type" and the payload key named for the kind.
        const QJsonArray array = json::parseArray(bytes);
        const QStringList types = {"text",       "changeSummary", "codeApplicationProgress", "commandExecution",
                                   "thinking",   "toolCall",      "toolResult",              "capturedCode",
                                   "mentionedFile", "mentionedDoc", "image",                 "plan"};
        for (qsizetype i = 0; i < array.size(); ++i) {
            const QJsonObject o = array[i].toObject();
            QCOMPARE(o.value("type").toString(), types[i]);
            // Qt returns the keys in sorted order, so the expected lists below must be
            // alphabetical too.
            QStringList keys = o.keys();
            keys.removeAll("type");
            // Two kinds store a second key beside their payload. The signature is expected because
            // the sample thinking part has one.
            const QStringList expected = types[i] == "toolResult" ? QStringList{"toolCallId", "toolResult"}
                                         : types[i] == "thinking" ? QStringList{"signature", "thinking"}
                                                                  : QStringList{types[i]};
            QCOMPARE(keys, expected);
        }
        QCOMPARE(array[0].toObject().value("text").toString(), QStringLiteral("Fix this"));
        QCOMPARE(array[6].toObject().value("toolCallId").toString(), QStringLiteral("call_1"));
        // Dates as seconds since 2001, UUIDs in upper case.
        const QJsonObject exec = array[3].toObject().value("commandExecution").toObject();
        // QCOMPARE allows doubles a relative difference of about 1e-12, here some 0.0007 seconds,
        // so a lost millisecond still fails.
        QCOMPARE(exec.value("timestamp").toDouble(), 700'000'000.123);
        const QString planId = array[11].toObject().value("plan").toObject().value("id").toString();
        QCOMPARE(planId, text::uuidText(parts[11].get<Plan>().id));
        // Checks the case on its own, because the comparison above would also pass if uuidText and
        // the encoder both turned to lower case.
        QCOMPARE(planId, planId.toUpper());
    }

    void readingIsLenientOnlyWhereTheFormSaysSo()
    {
        // A thinking part still streaming reads back finished, same text.
        const auto thinking = storedContent::decodeParts(
            storedContent::encodeParts({MessageContent::thinking("half", true)}));
        QCOMPARE(thinking.first(), MessageContent::thinking("half", false));
        // A thinking part saved before signatures were kept loads without one.
        const auto old = storedContent::decodeParts(R"([{"thinking":"Let me think","type":"thinking"}])");
        QCOMPARE(old.first(), MessageContent::thinking("Let me think", false));
        // A missing signature reads as no value, which is not the same as an empty one.
        QVERIFY(!old.first().get<MessageContent::Thinking>().signature);
        // An empty text is a text.
        const QByteArray empty = storedContent::encodeParts({MessageContent::text(QString())});
        // A null QString is stored as an empty text and not as null or a missing key. The exact
        // bytes also fix the key order and the absence of spaces.
        QCOMPARE(empty, QByteArray(R"([{"text":"","type":"text"}])"));
        QCOMPARE(storedContent::decodeParts(empty).first(), MessageContent::text(QString()));
        // Keys of other kinds are ignored.
        QJsonObject plan = storedContent::encodePart(everyKind()[11]);
        // The part now has payload keys of two kinds, and its type alone decides which one is
        // read.
        plan.insert("text", "stray");
        QCOMPARE(storedContent::decodePart(plan).kind(), MessageContent::Kind::plan);
        QVERIFY(storedContent::decodeParts("[]").isEmpty());
    }

    void badElementsFailTheWholeList_data()
    {
        // Each element is placed after a good part by the test. The message column holds only a
        // piece of the expected error, so entries ending in "is not" leave the rest of the wording
        // open.
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<QString>("message");
        QTest::newRow("kind of a later version") << QByteArray(R"({"type":"video","video":{}})")
                                                 << R"(Key "type" has an unknown value "video")";
        QTest::newRow("no type") << QByteArray(R"({"text":"x"})") << R"(Key "type" is missing)";
        QTest::newRow("type not a text") << QByteArray(R"({"type":3,"text":"x"})") << R"(Key "type" is not)";
        QTest::newRow("tool result without its call id") << QByteArray(R"({"type":"toolResult","toolResult":"r"})")
                                                         << R"(Key "toolCallId" is missing)";
        QTest::newRow("payload missing") << QByteArray(R"({"type":"plan","text":"x"})") << R"(Key "plan" is missing)";
        QTest::newRow("payload of the wrong kind") << QByteArray(R"({"type":"text","text":5})")
                                                   << R"(Key "text" is not)";
        // The payload is an object but lacks its address, and the error is expected to name that
        // inner key.
        QTest::newRow("payload of the wrong shape")
            << QByteArray(R"({"type":"mentionedDoc","mentionedDoc":{"framework":"UIKit"}})") << R"(Key "url")";
        QTest::newRow("not an object") << QByteArray(R"("text")") << "is not an object";
    }

    void badElementsFailTheWholeList()
    {
        QFETCH(QByteArray, element);
        QFETCH(QString, message);
        // The first part is good, so a reader that returned what it had read up to the fault would
        // reach QFAIL.
        const QByteArray list = R"([{"type":"text","text":"fine"},)" + element + "]";
        try {
            storedContent::decodeParts(list);
            QFAIL("decoded");
        } catch (const json::JsonError &e) {
            QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        }
    }

    // Rows are read in one pass without a document; whatever the bytes, the
    // outcome is the document reader's: the same parts or the same error.
    void readingAgreesWithTheDocumentReader_data() { addStoredRows(); }
    void readingAgreesWithTheDocumentReader()
    {
        QFETCH(QByteArray, bytes);
        const PartsReading expected = readWithTheDocumentReader(bytes), read = readInOnePass(bytes);
        const QList<MessageContent> &parts = read.parts;
        // When both readers refuse the row, both lists are empty and this comparison of the error
        // texts is the real check. The sizes are compared next so that the loop can index both
        // lists.
        QCOMPARE(read.error, expected.error);
        QCOMPARE(parts.size(), expected.parts.size());
        for (qsizetype i = 0; i < parts.size(); ++i) {
            QVERIFY2(parts[i] == expected.parts[i], qPrintable(storedContent::typeName(parts[i].kind())));
        }
    }

    void randomEditsAgreeWithTheDocumentReader() { checkRandomEditsAgree(5000); }

    void toolCallsAgreeWithTheDocumentReader_data() { addToolCallRows(); }
    void toolCallsAgreeWithTheDocumentReader()
    {
        QFETCH(QByteArray, bytes);
        QString expectedError, error;
        QList<ToolCall> expected, calls;
        try {
            expected = ToolCall::listFromJson(json::parseArray(bytes));
        } catch (const json::JsonError &e) {
            expectedError = e.message();
        }
        // Each reader has its own try block, so an error in the first does not keep the second
        // from running. A reader that throws leaves its list empty, and two matching errors then
        // also give matching lists.
        try {
            calls = storedContent::decodeToolCalls(bytes);
        } catch (const json::JsonError &e) {
            error = e.message();
        }
        QCOMPARE(error, expectedError);
        QCOMPARE(calls, expected);
    }

    void listsThatAreNotArraysFail()
    {
        // Empty bytes are an error, unlike "[]", which reads as an empty list.
        for (const QByteArray &bytes : {QByteArray(""), QByteArray("{}"), QByteArray("not json")})
            QVERIFY_THROWS_EXCEPTION(json::JsonError, storedContent::decodeParts(bytes));
    }

    void messagesRoundTripThroughTheStore()
    {
        auto opened = SwiftDataContainer::open(m_dir.filePath("store"));
        QVERIFY2(opened.container, qPrintable(opened.fatalMessage));
        ModelContext &context = opened.container->mainContext();
        ChatEntity chat{.id = QUuid::createUuid(), .title = "t", .createdAt = executedAt,
                        .lastMessageAt = executedAt};
        context.insert(chat);

        // The three messages cover the three states of tool calls: none at all, an empty list, and
        // a list with one call.
        ChatMessage withParts{QUuid::createUuid(),
                              {MessageContent::text("one"), MessageContent::text("two"),
                               MessageContent::toolResult("r", "call_9")},
                              false, executedAt, std::nullopt, QStringLiteral("file context")};
        // The timestamps are one millisecond apart because the rows are fetched in timestamp order
        // and checked by position. Stored in whole seconds, they would tie and the order would be
        // open.
        ChatMessage emptyCalls{QUuid::createUuid(), everyKind(), true, executedAt.addMSecs(1),
                               QList<ToolCall>{}, std::nullopt};
        ToolCall call;
        call.id = "call_2";
        call.function = {"read_file", "{}"};
        // A message may have no parts at all and only a tool call.
        ChatMessage withCalls{QUuid::createUuid(), {}, false, executedAt.addMSecs(2), QList<ToolCall>{call},
                              std::nullopt};
        for (const auto &m : {withParts, emptyCalls, withCalls})
            context.insert(MessageEntity::make(m, chat.id));
        context.save();

        const auto rows = context.fetch<MessageEntity>(
            {persistence::equals("chatId", chat.id), {{"timestamp"}}, std::nullopt});
        QCOMPARE(rows.size(), 3);
        QVERIFY(!rows[0].toolCallsData);           // no tool calls: nothing stored
        QCOMPARE(rows[1].toolCallsData, std::optional<QByteArray>("[]")); // an empty list: "[]"

        ChatMessage expected = withParts;
        expected.fileContextPayload.reset(); // not kept
        QCOMPARE(rows[0].toChatMessage(), expected);
        QCOMPARE(rows[1].toChatMessage(), emptyCalls);
        // No tool calls and an empty list are different states, and the second must not come back
        // as the first.
        QVERIFY(rows[1].toChatMessage().toolCalls.has_value());
        QCOMPARE(rows[2].toChatMessage(), withCalls);

        // One unreadable part makes the message unreadable.
        MessageEntity broken = rows[0];
        // The bytes are decoded when toChatMessage runs, so the assignment itself succeeds and the
        // error appears only in the call below.
        broken.contentData = R"([{"type":"text","text":"ok"},{"type":"hologram"}])";
        QVERIFY_THROWS_EXCEPTION(json::JsonError, broken.toChatMessage());
    }
};

// The test class uses Q_OBJECT inside a .cpp file, so its generated meta-object code has to be
// included after the class. Without that the program would not link.
TANDRO_TEST_MAIN(TestStoredMessageContent)
#include "tst_stored_message_content.moc"
