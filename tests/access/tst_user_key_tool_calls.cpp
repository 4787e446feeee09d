// Tool calls on the user-key route: providers may interleave the argument
// fragments of parallel calls or send arguments before naming the call, so
// each call is emitted whole once every fragment is in, and a fragment that
// cannot be placed fails the answer.
#include "access/ProviderAPIService.h"
#include "base/Error.h"
#include "support/TestMain.h"

using namespace tandro;

namespace {

// One line per provider delta:  S:index:id:name  call start   A:index:text  argument fragment
//                               T:text           content      F:reason      finish reason
//                               R:text           reasoning    X:text        refusal
//                               O:text           content of choice 1 (another answer of an n=2 request)
//                               I:id:text        argument fragment naming its call by id alone
//                               P:index:id:name:text  a piece carrying id, name and arguments at once
// An empty index is a fragment without one.
openai::ChatStreamResult delta(const QString &line)
{
    const QStringList f = line.split(u':');
    openai::ChatStreamChoice choice;
    if (f[0] == u"T") {
        choice.delta.content = f[1];
    } else if (f[0] == u"O") {
        choice.index = 1;
        choice.delta.content = f[1];
    } else if (f[0] == u"R") {
        choice.delta.reasoning = f[1];
    } else if (f[0] == u"X") {
        choice.delta.refusal = f[1];
    } else if (f[0] == u"F") {
        choice.finishReason = f[1];
    } else {
        openai::ToolCallFragment fragment;
        if (!f[1].isEmpty())
            fragment.index = f[1].toLongLong();
        fragment.function = openai::ToolCallFragment::Function{};
        if (f[0] == u"I") {
            fragment.index.reset();
            fragment.id = f[1];
            fragment.function->arguments = f.mid(2).join(u':');
        } else if (f[0] == u"P") {
            fragment.id = f[2];
            fragment.function->name = f[3];
            fragment.function->arguments = f.mid(4).join(u':');
        } else if (f[0] == u"S") {
            fragment.id = f[2];
            fragment.function->name = f[3];
        } else {
            fragment.function->arguments = f.mid(2).join(u':');
        }
        choice.delta.toolCalls = QList<openai::ToolCallFragment>{fragment};
    }
    openai::ChatStreamResult result;
    result.choices = {choice};
    return result;
}

// The events in short: "start#0 A t", "args#0 {}", "stop#0", "text hi", "reason tool_use", "end".
QString brief(const StreamChunk &e)
{
    if (e.content_block && e.content_block->type == u"thinking")
        return QStringLiteral("think");
    if (e.delta && e.delta->thinking)
        return QStringLiteral("thought ") + *e.delta->thinking;
    if (e.content_block) {
        const QString id = e.content_block->id->startsWith(u"call_") ? QStringLiteral("call_*") : *e.content_block->id;
        return QStringLiteral("start#%1 %2 %3").arg(*e.index).arg(id, *e.content_block->name);
    }
    if (e.delta && e.delta->partial_json)
        return QStringLiteral("args#%1 %2").arg(*e.index).arg(*e.delta->partial_json);
    if (e.delta && e.delta->text)
        return QStringLiteral("text ") + *e.delta->text;
    if (e.delta && e.delta->stop_reason)
        return QStringLiteral("reason ") + *e.delta->stop_reason;
    if (e.type == u"content_block_stop")
        return QStringLiteral("stop#%1").arg(*e.index);
    return e.type == u"message_stop" ? QStringLiteral("end") : e.type;
}

QString mapScript(const QStringList &script)
{
    UserKeyStreamMapper mapper;
    QStringList out;
    try {
        for (const QString &line : script) {
            for (const StreamChunk &e : mapper.map(delta(line)))
                out << brief(e);
        }
        for (const StreamChunk &e : mapper.finish())
            out << brief(e);
    } catch (const Error &e) {
        out << QStringLiteral("error: ") + e.message();
    }
    return out.join(QStringLiteral(" | "));
}

} // namespace

class UserKeyToolCallsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void callsAreEmittedWhole_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QString>("events");
        QTest::newRow("fragments of an earlier index after a later start")
            << QStringList{"S:0:A:read", "A:0:{\"a\":", "S:1:B:grep", "A:1:{}", "A:0:1}", "T:ok", "F:tool_calls"}
            << "text ok | start#0 A read | args#0 {\"a\": | args#0 1} | stop#0 | start#1 B grep | args#1 {} | "
               "stop#1 | reason tool_use | end";
        QTest::newRow("calls in index order, not arrival order")
            << QStringList{"S:1:B:grep", "A:1:{}", "S:0:A:read", "A:0:{}", "F:tool_calls"}
            << "start#0 A read | args#0 {} | stop#0 | start#1 B grep | args#1 {} | stop#1 | reason tool_use | end";
        QTest::newRow("cut before the finish: shown, never complete")
            << QStringList{"S:0:A:read", "A:0:{\"pa"} << "start#0 A read | args#0 {\"pa | end";
        QTest::newRow("fragment after the call was complete fails the answer")
            << QStringList{"S:0:A:read", "A:0:{\"path\":", "F:tool_calls", "A:0:\"x\"}"}
            << "start#0 A read | args#0 {\"path\": | stop#0 | reason tool_use | "
               "error: The provider sent more arguments for tool call A after it was complete";
        QTest::newRow("arguments before the naming fragment open the call's arguments")
            << QStringList{"A:0:{\"pa", "A:0:th\":", "S:0:A:read", "A:0:\"x\"}", "F:tool_calls"}
            << "start#0 A read | args#0 {\"pa | args#0 th\": | args#0 \"x\"} | stop#0 | reason tool_use | end";
        QTest::newRow("arguments of a call never named fail the answer")
            << QStringList{"S:0:A:read", "A:0:{}", "A:1:{\"x\":1}", "F:tool_calls"}
            << "error: The provider sent arguments for tool call 1 without naming the call";
        QTest::newRow("two calls sharing one id stay two, each answerable")
            << QStringList{"S:0:A:read", "A:0:{}", "S:1:A:grep", "A:1:{}", "F:tool_calls"}
            << "start#0 A read | args#0 {} | stop#0 | start#1 call_* grep | args#1 {} | stop#1 | reason tool_use | end";
        QTest::newRow("every piece repeating the call's id and name is one call")
            << QStringList{"P:0:A:read:{\"pa", "P:0:A:read:th\":", "P:0:A:read:1}", "F:tool_calls"}
            << "start#0 A read | args#0 {\"pa | args#0 th\": | args#0 1} | stop#0 | reason tool_use | end";
        QTest::newRow("pieces with an empty id and name continue the call")
            << QStringList{"P:0:A:read:{\"pa", "P:0:::th\":", "P:0:::1}", "F:tool_calls"}
            << "start#0 A read | args#0 {\"pa | args#0 th\": | args#0 1} | stop#0 | reason tool_use | end";
        QTest::newRow("calls without an index joined by id")
            << QStringList{"S::A:read", "S::B:grep", "I:B:{}", "I:A:{\"x\":1}", "F:tool_calls"}
            << "start#2147483647 A read | args#2147483647 {\"x\":1} | stop#2147483647 | start#2147483648 B grep | "
               "args#2147483648 {} | stop#2147483648 | reason tool_use | end";
        QTest::newRow("reasoning shown as thinking, then the answer")
            << QStringList{"R:Let me see.", "R: Yes.", "T:Answer.", "F:stop"}
            << "think | thought Let me see. | thought  Yes. | stop#0 | text Answer. | reason end_turn | end";
        QTest::newRow("a refusal's words are the answer")
            << QStringList{"X:I can't help with that.", "F:stop"} << "text I can't help with that. | reason end_turn | end";
        QTest::newRow("only choice 0 of several is the answer")
            << QStringList{"T:mine", "O:other", "F:stop"} << "text mine | reason end_turn | end";
        QTest::newRow("a new call after the finish is still placed")
            << QStringList{"S:0:A:read", "F:tool_calls", "S:1:B:grep", "A:1:{}"}
            << "start#0 A read | stop#0 | reason tool_use | start#1 B grep | args#1 {} | end";
    }
    void callsAreEmittedWhole()
    {
        QFETCH(QStringList, script);
        QFETCH(QString, events);
        QCOMPARE(mapScript(script), events);
    }
};

TANDRO_TEST_MAIN(UserKeyToolCallsTest)
#include "tst_user_key_tool_calls.moc"
