// The forms an OpenAI-compatible server streams its answer in, read alike on
// both routes that speak the dialect: the stand-in program relaying a
// scripted loopback server, and the user-key client asking the same server.
// Each row is one answer of the server; both routes must give the same events.
#include "StandinExchange.h"
#include "access/OpenAIClientFactory.h"
#include "access/OpenAICompatibleClient.h"
#include "base/Process.h"
#include "standin/FakeHttpServer.h"
#include "standin/StandinBackend.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QNetworkProxy>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace tandro;
using test::FakeHttpServer;
using test::FakeResponse;

namespace stream_forms_test {
namespace {

using standin_backend_test::Answer;
using standin_backend_test::exchange;
using standin_backend_test::signedIn;
using standin_backend_test::userMessage;

// Builds one server-sent event holding a chunk with a single choice. finish defaults to JSON null,
// so "finish_reason" is present in each piece: event({{"content", "He"}}) gives choice 0 with that
// delta and a null finish reason.
QByteArray event(const QJsonObject &delta, const QJsonValue &finish = QJsonValue::Null, int choice = 0)
{
    const QJsonObject chunk{
        {"choices", QJsonArray{QJsonObject{{"index", choice}, {"delta", delta}, {"finish_reason", finish}}}}};
    // Compact output keeps the JSON on one line, which a "data:" field needs because a line break
    // ends the field. The blank line after it ends the event.
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

// Wraps one piece of a tool call in the delta that event() expects. A null string leaves its key
// out, while an empty one is written as "", so a script can tell a missing id or name from an
// empty one.
QJsonObject call(const QJsonValue &index, const QString &id, const QString &name, const QString &arguments)
{
    QJsonObject function;
    if (!name.isNull())
        function.insert("name", name);
    if (!arguments.isNull())
        function.insert("arguments", arguments);
    // The function object is copied into the piece here, so its name and arguments have to be
    // filled in before this line.
    QJsonObject piece{{"function", function}};
    if (!index.isUndefined())
        piece.insert("index", index);
    if (!id.isNull())
        piece.insert("id", id);
    return QJsonObject{{"tool_calls", QJsonArray{piece}}};
}

// The server's answer from a short script, one step per line:
//   T:text  content            R:text  reasoning        X:text  refusal
//   O:text  content of choice 1 (another answer of an n=2 request)
//   F:reason  finish reason ("F:" an empty one)         D  [DONE]
//   S:index:id:name  a call's first piece               A:index:text  its arguments
//   I:id:text  arguments naming their call by id alone
//   P:index:id:name:text  a piece with id, name and arguments at once
//   J:json  a chunk as written, ' standing for "         E:text  a raw event
//   CUT  the connection drops after the steps before it
//   WHOLE:json  one JSON completion instead of a stream, ' standing for "
// An empty index is a piece without one.
FakeResponse answerFor(const QStringList &script)
{
    QList<QByteArray> pieces;
    bool cut = false;
    // A step whose first field matches no branch is passed over without an error, so a mistyped
    // letter drops that step from the answer.
    for (const QString &line : script) {
        // Splitting cuts at each colon, also those inside the arguments, so the branches that
        // carry arguments join the tail again: A:0:{"a":1} splits into A, 0, {"a" and 1}, and
        // f.mid(2).join(':') restores {"a":1}.
        const QStringList f = line.split(u':');
        // Text steps use everything after the first colon, so their text may contain colons. A
        // step without a colon, such as D, yields the whole line here, which its branch ignores.
        const QString rest = line.mid(line.indexOf(u':') + 1);
        const auto index = [&](const QString &text) { return text.isEmpty() ? QJsonValue() : QJsonValue(text.toInt()); };
        if (f[0] == u"WHOLE")
            return FakeHttpServer::text(200, QString(rest).replace(u'\'', u'"').toUtf8(), "application/json");
        // Only sets a flag that is applied to the finished answer, so steps written after CUT
        // would still be sent before the drop. Scripts therefore put it last.
        if (f[0] == u"CUT")
            cut = true;
        else if (f[0] == u"D")
            pieces << "data: [DONE]\n\n";
        else if (f[0] == u"T")
            pieces << event({{"content", rest}});
        else if (f[0] == u"O")
            pieces << event({{"content", rest}}, QJsonValue::Null, 1);
        else if (f[0] == u"R")
            pieces << event({{"reasoning_content", rest}});
        else if (f[0] == u"X")
            pieces << event({{"refusal", rest}});
        else if (f[0] == u"F")
            pieces << event({}, rest);
        else if (f[0] == u"S")
            pieces << event(call(index(f[1]), f[2], f[3], QString()));
        else if (f[0] == u"A")
            pieces << event(call(index(f[1]), QString(), QString(), f.mid(2).join(u':')));
        else if (f[0] == u"I")
            pieces << event(call(QJsonValue::Undefined, f[1], QString(), f.mid(2).join(u':')));
        else if (f[0] == u"P")
            pieces << event(call(index(f[1]), f[2], f[3], f.mid(4).join(u':')));
        else if (f[0] == u"J")
            pieces << "data: " + QString(rest).replace(u'\'', u'"').toUtf8() + "\n\n";
        else if (f[0] == u"E")
            pieces << rest.toUtf8() + "\n\n";
    }
    const FakeResponse answer = FakeHttpServer::sse(pieces);
    return cut ? answer.droppingConnection() : answer;
}

// The events in short: "text#0 He", "start#1 tool_use A read", "args#1 {}",
// "stop#1", "reason tool_use", "end"; a failure as "error" and its text.
QStringList brief(const QList<StreamChunk> &events, const QString &error)
{
    QStringList out;
    // Deltas are recognised by which optional field is set, not by their type. Events that fit no
    // branch are left out, so a row lists only what it wants compared.
    for (const StreamChunk &e : events) {
        if (e.type == u"content_block_start") {
            // Reading index and content_block relies on a start event carrying both, and a
            // tool_use block also needs its id.
            QString line = QStringLiteral("start#%1 %2").arg(*e.index).arg(e.content_block->type);
            // An id starting with "call_" is shortened to "call_*", because a replacement id made
            // up by a route can't be written down in a row. Scripts use ids such as A and B, which
            // stay visible.
            if (e.content_block->type == u"tool_use")
                line += u' ' + (e.content_block->id->startsWith(u"call_") ? QStringLiteral("call_*") : *e.content_block->id) +
                        u' ' + e.content_block->name.value_or(QString());
            out << line;
        } else if (e.delta && e.delta->text) {
            out << QStringLiteral("text#%1 %2").arg(*e.index).arg(*e.delta->text);
        } else if (e.delta && e.delta->thinking) {
            out << QStringLiteral("thought#%1 %2").arg(*e.index).arg(*e.delta->thinking);
        } else if (e.delta && e.delta->partial_json) {
            out << QStringLiteral("args#%1 %2").arg(*e.index).arg(*e.delta->partial_json);
        } else if (e.type == u"content_block_stop") {
            out << QStringLiteral("stop#%1").arg(*e.index);
        } else if (e.delta && e.delta->stop_reason) {
            out << QStringLiteral("reason ") + *e.delta->stop_reason;
        } else if (e.type == u"message_stop") {
            out << QStringLiteral("end");
        } else if (e.type == u"error") {
            // One of two ways a failure gets into the list: as an event in the stream, or as the
            // error argument added at the end. Both start with "error ", so matches() treats them
            // alike. If both occurred, the extra line would make the sizes differ and the row
            // fail.
            out << QStringLiteral("error ") + (e.error ? e.error->message : QString());
        }
    }
    if (!error.isEmpty())
        out << QStringLiteral("error ") + error;
    return out;
}

// Takes the client by value so that the coroutine's own shared pointer keeps it alive while the
// stream is suspended.
QCoro::Task<QStringList> userKeyAnswer(std::shared_ptr<openai::OpenAICompatibleClient> client)
{
    openai::ChatQuery query;
    query.model = QStringLiteral("local-model");
    // The same single user message that standinAnswer() sends, so the two routes ask the same
    // question.
    query.messages = {{QStringLiteral("user"), QStringLiteral("hi"), std::nullopt, std::nullopt}};
    Channel<StreamChunk> stream = client->chatsStream(std::move(query));
    QList<StreamChunk> events;
    QString error;
    // next() yields no value at the end of the stream and throws on a failure. The events gathered
    // before the throw are kept, which lets a row expect text followed by an error.
    try {
        while (std::optional<StreamChunk> chunk = co_await stream.next())
            events.append(std::move(*chunk));
    } catch (const std::exception &e) {
        error = errorMessage(e);
    }
    co_return brief(events, error);
}

QStringList standinAnswer(const QUrl &base, const QByteArray &token)
{
    // The path starts with a slash, so resolved() replaces whatever path the base address has.
    const Answer answer = exchange("POST", base.resolved(QUrl("/api/v1/ai/completions")),
                                   QJsonObject{{"messages", QJsonArray{userMessage("hi")}}}, true, nullptr, token);
    QList<StreamChunk> events;
    // The body is read after the exchange is over, and other lines, such as event names and blank
    // separators, are skipped. mid(6) cuts off "data: ".
    for (const QByteArray &line : answer.body.split('\n')) {
        if (line.startsWith("data: "))
            events.append(StreamChunk::fromJson(QJsonDocument::fromJson(line.mid(6)).object()));
    }
    // A status other than 200 adds a line such as "error HTTP 502". None of the words expected in
    // the rows match that, so a failure has to arrive as an event inside a 200 answer.
    return brief(events, answer.status == 200 ? QString() : QStringLiteral("HTTP %1").arg(answer.status));
}

// The address the stand-in says it listens on; the SHA-256 of its
// certificate becomes the one trusted.
QCoro::Task<QByteArray> standinAddress(Channel<QByteArray> *output)
{
    // Output arrives in chunks that may split the line anywhere, so it is gathered and searched
    // again after each one.
    QByteArray seen;
    while (std::optional<QByteArray> chunk = co_await output->next()) {
        seen.append(*chunk);
        const qsizetype at = seen.indexOf("listening on ");
        // Waits for the line break as well, since an address without it may still be incomplete.
        const qsizetype end = at < 0 ? -1 : seen.indexOf('\n', at);
        if (end < 0)
            continue;
        // 13 is the length of "listening on "; trimmed() also drops a carriage return before the
        // line break.
        const QByteArray line = seen.mid(at + 13, end - at - 13).trimmed();
        const qsizetype certificate = line.indexOf(" (certificate SHA-256 ");
        if (certificate < 0)
            co_return line;
        // 22 is the length of the marker and chopped(1) removes the closing bracket, so
        // "(certificate SHA-256 ab12)" leaves ab12. It is stored before the address is returned,
        // and so before initTestCase() signs in.
        standin_backend_test::trustedCertificate() = line.mid(certificate + 22).chopped(1);
        co_return line.left(certificate);
    }
    // The output ended without an address. The empty result fails the check in initTestCase(),
    // which then prints the program's error output.
    co_return QByteArray();
}

// Compares the events up to a failure exactly, and a failure by the words
// of either route ("a|b": either a or b).
bool matches(const QStringList &got, const QStringList &expected)
{
    // Catches missing and surplus events, and makes the indexing of both lists below valid.
    if (got.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < got.size(); ++i) {
        const auto wordsOf = [&] {
            // mid(6) drops "error ". For "error Connection closed|before the answer was complete"
            // either half is enough, found anywhere in the line. An expectation of just "error "
            // would accept any failure, as each string contains the empty one.
            const QStringList either = expected[i].mid(6).split(u'|');
            return std::any_of(either.cbegin(), either.cend(), [&](const QString &words) { return got[i].contains(words); });
        };
        const bool same = expected[i].startsWith(u"error ") ? got[i].startsWith(u"error ") && wordsOf() : got[i] == expected[i];
        if (!same)
            return false;
    }
    return true;
}

} // namespace

class StreamFormsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Keeps this process's requests to the loopback servers from going through a proxy set on
        // the machine.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        m_upstream = std::make_unique<FakeHttpServer>();
        // The handler captures this and returns m_answer as it is when a request comes in, so a
        // row needs no new registration. Both routes have to arrive at this one path.
        m_upstream->on("POST", "/v1/chat/completions", [this](const test::RecordedRequest &) { return m_answer; });
        ProcessSpec spec;
        spec.program = QStringLiteral(TANDRO_STANDIN_PROGRAM);
        spec.environment = {{QString::fromLatin1(standin::chatURLVariable), m_upstream->url()}};
        spec.stopGrace = std::chrono::milliseconds(2000);
        m_standin.start(spec);
        Channel<QByteArray> output = m_standin.takeStandardOutput();
        m_base = QUrl(QString::fromLatin1(test::runSync(standinAddress(&output), 20000)));
        // A failed check leaves the function here, before signing in, and Qt Test then runs none
        // of the rows.
        QVERIFY2(m_base.isValid() && !m_base.isEmpty(), m_standin.standardErrorTail().constData());
        m_token = signedIn(m_base);
        BYOKConfiguration local;
        local.providerType = BYOKProviderType::local;
        local.baseURL = m_upstream->url() + QStringLiteral("/v1");
        m_client = OpenAIClientFactory::makeClient(local, OpenAIClientFactory::makeSession());
    }

    void cleanupTestCase()
    {
        // Qt Test calls this even after initTestCase() has failed, when the program may not be
        // running.
        if (m_standin.isRunning())
            test::runSync(m_standin.stop());
    }

    void bothRoutesReadEachForm_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("events");
        // The expected events for "He" and "llo" in two pieces, shared by the rows whose server
        // form differs but whose meaning doesn't. A "stop" finish is reported as end_turn.
        const QStringList hello{"start#0 text", "text#0 He", "text#0 llo", "stop#0", "reason end_turn", "end"};
        const QStringList readCall{"start#0 tool_use A read_files", "args#0 {\"paths\":[\"a\"]}", "stop#0",
                                   "reason tool_use", "end"};
        QTest::newRow("text, finish, done") << QStringList{"T:He", "T:llo", "F:stop", "D"} << hello;
        // The image part adds no event; only the text parts count. There is no [DONE] either: a
        // finish reason followed by the end of the stream is enough.
        QTest::newRow("content as an array of text parts")
            << QStringList{"J:{'choices':[{'index':0,'delta':{'content':[{'type':'text','text':'He'},{'type':'image_url','image_url':{'url':'x'}}]}}]}",
                           "J:{'choices':[{'index':0,'delta':{'content':[{'type':'text','text':'llo'}]}}]}", "F:stop"}
            << hello;
        QTest::newRow("content that is a number or an object is left out")
            << QStringList{"J:{'choices':[{'index':0,'delta':{'content':5}}]}", "T:He",
                           "J:{'choices':[{'index':0,'delta':{'content':{'a':1}}}]}", "T:llo", "F:stop"}
            << hello;
        QTest::newRow("a drop after the stop finish: the text is whole")
            << QStringList{"T:He", "T:llo", "F:stop", "CUT"} << hello;
        QTest::newRow("a drop after the tool_calls finish: the call runs")
            << QStringList{"S:0:A:read_files", "A:0:{\"paths\":[\"a\"]}", "F:tool_calls", "CUT"} << readCall;
        // Without a finish reason the text block is not closed: no "stop#0" and no reason come
        // before the error. The two wordings allow for either route's message.
        QTest::newRow("a drop before any finish fails the answer")
            << QStringList{"T:He", "CUT"}
            << QStringList{"start#0 text", "text#0 He", "error Connection closed|before the answer was complete"};
        // If "" counted as a finish, the call would end after its first piece with no arguments.
        // The pieces must join to {"paths":["a"]}.
        QTest::newRow("an empty finish reason on every piece is no finish")
            << QStringList{"J:{'choices':[{'index':0,'delta':{'tool_calls':[{'index':0,'id':'A','function':{'name':'read_files','arguments':''}}]},'finish_reason':''}]}",
                           "J:{'choices':[{'index':0,'delta':{'tool_calls':[{'index':0,'function':{'arguments':'{\\u0022paths\\u0022:'}}]},'finish_reason':''}]}",
                           "J:{'choices':[{'index':0,'delta':{'tool_calls':[{'index':0,'function':{'arguments':'[\\u0022a\\u0022]}'}}]},'finish_reason':''}]}",
                           "F:tool_calls", "D"}
            << readCall;
        // The second piece has an empty id, so "read_" and "files" join to read_files. The next
        // row is the opposite case: a full name sent again must not become read_filesread_files.
        QTest::newRow("a name streamed in pieces is joined")
            << QStringList{"S:0:A:read_", "P:0::files:{\"paths\":", "A:0:[\"a\"]}", "F:tool_calls"} << readCall;
        QTest::newRow("a name repeated whole with every piece stays one")
            << QStringList{"P:0:A:read_files:{\"paths\":", "P:0:A:read_files:[\"a\"]}", "F:tool_calls"} << readCall;
        // A different non-empty id on the same index starts a new call, even though the index says
        // otherwise.
        QTest::newRow("two whole calls on index 0 with their own ids are two calls")
            << QStringList{"P:0:A:read_files:{}", "P:0:B:grep:{}", "F:tool_calls"}
            << QStringList{"start#0 tool_use A read_files", "args#0 {}", "stop#0", "start#1 tool_use B grep",
                           "args#1 {}", "stop#1", "reason tool_use", "end"};
        // Calls are held back until the finish, so the later text still becomes block 0 and the
        // calls follow as 1 and 2. The late fragment "1}" goes to index 0 and completes {"a":1}.
        QTest::newRow("fragments of an earlier index after a later start")
            << QStringList{"S:0:A:read", "A:0:{\"a\":", "S:1:B:grep", "A:1:{}", "A:0:1}", "T:ok", "F:tool_calls"}
            << QStringList{"start#0 text", "text#0 ok", "stop#0", "start#1 tool_use A read", "args#1 {\"a\":1}",
                           "stop#1", "start#2 tool_use B grep", "args#2 {}", "stop#2", "reason tool_use", "end"};
        QTest::newRow("calls in index order, not arrival order")
            << QStringList{"S:1:B:grep", "A:1:{}", "S:0:A:read", "A:0:{}", "F:tool_calls"}
            << QStringList{"start#0 tool_use A read", "args#0 {}", "stop#0", "start#1 tool_use B grep", "args#1 {}",
                           "stop#1", "reason tool_use", "end"};
        // The three fragments {"pa, th": and "x"} join to {"path":"x"}, although the first two
        // come before the call has an id or name.
        QTest::newRow("arguments before the naming piece open the call's arguments")
            << QStringList{"A:0:{\"pa", "A:0:th\":", "S:0:A:read", "A:0:\"x\"}", "F:tool_calls"}
            << QStringList{"start#0 tool_use A read", "args#0 {\"path\":\"x\"}", "stop#0", "reason tool_use", "end"};
        // The complete call on index 0 is not reported either: the one nameless call fails the
        // whole answer before a block is opened.
        QTest::newRow("arguments of a call never named fail the answer")
            << QStringList{"S:0:A:read", "A:0:{}", "A:1:{\"x\":1}", "F:tool_calls"}
            << QStringList{"error without the call's name"};
        // The second call gets a new id, since a result sent back under A couldn't tell the two
        // apart.
        QTest::newRow("two calls sharing one id stay two, each answerable")
            << QStringList{"S:0:A:read", "A:0:{}", "S:1:A:grep", "A:1:{}", "F:tool_calls"}
            << QStringList{"start#0 tool_use A read", "args#0 {}", "stop#0", "start#1 tool_use call_* grep",
                           "args#1 {}", "stop#1", "reason tool_use", "end"};
        QTest::newRow("pieces with an empty id and name continue the call")
            << QStringList{"P:0:A:read:{\"pa", "P:0:::th\":", "P:0:::1}", "F:tool_calls"}
            << QStringList{"start#0 tool_use A read", "args#0 {\"path\":1}", "stop#0", "reason tool_use", "end"};
        // B's arguments arrive first, yet A stays block 0: the order follows where each call first
        // appeared, and the id decides which one gets the arguments.
        QTest::newRow("calls without an index joined by id")
            << QStringList{"S::A:read", "S::B:grep", "I:B:{}", "I:A:{\"x\":1}", "F:tool_calls"}
            << QStringList{"start#0 tool_use A read", "args#0 {\"x\":1}", "stop#0", "start#1 tool_use B grep",
                           "args#1 {}", "stop#1", "reason tool_use", "end"};
        QTest::newRow("arguments sent as an object")
            << QStringList{"J:{'choices':[{'index':0,'delta':{'tool_calls':[{'index':0,'id':'A','function':{'name':'read_files','arguments':{'paths':['a']}}}]}}]}",
                           "F:tool_calls"}
            << readCall;
        // [DONE] counts as a proper end, unlike a dropped connection, and the reason becomes
        // tool_use because a call is waiting.
        QTest::newRow("[DONE] without a finish runs the calls")
            << QStringList{"P:0:A:read_files:{\"paths\":[\"a\"]}", "D"} << readCall;
        QTest::newRow("reasoning shown as thinking, then the answer")
            << QStringList{"R:Let me see.", "T:Answer.", "F:stop"}
            << QStringList{"start#0 thinking", "thought#0 Let me see.", "stop#0", "start#1 text", "text#1 Answer.",
                           "stop#1", "reason end_turn", "end"};
        QTest::newRow("a refusal's words are the answer")
            << QStringList{"X:No.", "F:stop"} << QStringList{"start#0 text", "text#0 No.", "stop#0", "reason end_turn", "end"};
        QTest::newRow("only choice 0 of several is the answer")
            << QStringList{"T:mine", "O:other", "F:stop"}
            << QStringList{"start#0 text", "text#0 mine", "stop#0", "reason end_turn", "end"};
        QTest::newRow("a length finish")
            << QStringList{"T:He", "F:length"} << QStringList{"start#0 text", "text#0 He", "stop#0", "reason max_tokens", "end"};
        // The half pair before "b" turns into U+FFFD, while the complete pair in the next chunk
        // must survive as one emoji.
        QTest::newRow("a lone surrogate becomes a replacement character")
            << QStringList{"J:{'choices':[{'index':0,'delta':{'content':'a\\ud83db'}}]}",
                           "J:{'choices':[{'index':0,'delta':{'content':'\\ud83d\\ude00'}}]}", "F:stop"}
            << QStringList{"start#0 text", QString::fromUtf8("text#0 a\uFFFDb"), QString::fromUtf8("text#0 😀"),
                           "stop#0", "reason end_turn", "end"};
        QTest::newRow("an error object mid-stream")
            << QStringList{"T:He", "J:{'error':{'message':'overloaded'}}"}
            << QStringList{"start#0 text", "text#0 He", "error overloaded"};
        // The data is not JSON, so its plain text becomes the error message.
        QTest::newRow("a plain-text error event")
            << QStringList{"E:event: error\ndata: upstream is down"}
            << QStringList{"error upstream is down"};
        QTest::newRow("an error null beside every piece is no error")
            << QStringList{"J:{'error':null,'choices':[{'index':0,'delta':{'content':'He'}}]}", "T:llo", "F:stop"}
            << hello;
        // The content and calls sit in "message" instead of "delta" and come out as the same kinds
        // of blocks, with the text in a single event.
        QTest::newRow("a whole JSON completion: text and calls")
            << QStringList{"WHOLE:{'id':'x','object':'chat.completion','choices':[{'index':0,'message':{'role':'assistant','content':'Reading.','tool_calls':[{'id':'A','type':'function','function':{'name':'read_files','arguments':'{\\u0022paths\\u0022:[\\u0022a\\u0022]}'}}]},'finish_reason':'tool_calls'}]}"}
            << QStringList{"start#0 text", "text#0 Reading.", "stop#0", "start#1 tool_use A read_files",
                           "args#1 {\"paths\":[\"a\"]}", "stop#1", "reason tool_use", "end"};
        QTest::newRow("a whole JSON completion: text alone")
            << QStringList{"WHOLE:{'choices':[{'index':0,'message':{'role':'assistant','content':'Hello'},'finish_reason':'stop'}]}"}
            << QStringList{"start#0 text", "text#0 Hello", "stop#0", "reason end_turn", "end"};
        // This is sent with status 200, so the failure has to be recognised from the body.
        QTest::newRow("a whole JSON error")
            << QStringList{"WHOLE:{'error':{'message':'model not found'}}"} << QStringList{"error model not found"};
    }

    void bothRoutesReadEachForm()
    {
        QFETCH(QStringList, script);
        QFETCH(QStringList, events);
        m_answer = answerFor(script);

        const QStringList userKey = test::runSync(userKeyAnswer(m_client), 20000);
        QVERIFY2(matches(userKey, events), qPrintable(QStringLiteral("user key: ") + userKey.join(u" | ")));
        const QStringList standin = standinAnswer(m_base, m_token);
        QVERIFY2(matches(standin, events), qPrintable(QStringLiteral("stand-in: ") + standin.join(u" | ")));
    }

private:
    // Declared before m_standin and m_client, so it is destroyed after both of its users.
    std::unique_ptr<FakeHttpServer> m_upstream;
    FakeResponse m_answer;
    ChildProcess m_standin;
    QUrl m_base;
    QByteArray m_token;
    std::shared_ptr<openai::OpenAICompatibleClient> m_client;
};

} // namespace stream_forms_test

TANDRO_TEST_MAIN(stream_forms_test::StreamFormsTest)
#include "tst_stream_forms.moc"
