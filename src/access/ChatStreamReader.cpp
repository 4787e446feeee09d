// How a chat completion's chunks become text, thinking and whole tool-call events, with stop reasons.
#include "access/ChatStreamReader.h"

#include "access/Logging.h"
#include "access/OpenAICompatibleClient.h"
#include "base/Json.h"
#include "base/Log.h"
#include "wire/StreamEvents.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <limits>

namespace tandro::openai {

namespace {

// The first choice of a chunk (a request for several sends each with its
// index); an empty object when the chunk has none.
QJsonObject firstChoice(const QJsonObject &chunk)
{
    for (const QJsonValue &value : chunk.value(QStringLiteral("choices")).toArray()) {
        const QJsonObject choice = value.toObject();
        // A choice without an index counts as index 0. A chunk that carries only choice 1 yields
        // the empty object, and so no events.
        if (choice.value(QStringLiteral("index")).toInteger(0) == 0)
            return choice;
    }
    return {};
}

// A call's arguments as JSON text: most servers send a string, some the object itself.
QString argumentsText(const QJsonValue &arguments)
{
    if (arguments.isObject())
        return QString::fromUtf8(QJsonDocument(arguments.toObject()).toJson(QJsonDocument::Compact));
    if (arguments.isArray())
        return QString::fromUtf8(QJsonDocument(arguments.toArray()).toJson(QJsonDocument::Compact));
    // A missing or null value becomes an empty text, so a piece that brings only the name adds
    // nothing to the arguments.
    return arguments.toString();
}

bool isCompleteJson(const QString &text)
{
    // Tells whether collected arguments are whole: {"a":1} is, {"a": is not, and neither is an
    // empty text.
    return !text.isEmpty() && !QJsonDocument::fromJson(text.toUtf8()).isNull();
}

QString newCallId()
{
    // The id is "call_" and the first 16 of the UUID's 32 hex digits, 21 characters in all.
    return QStringLiteral("call_") + QUuid::createUuid().toString(QUuid::Id128).left(16);
}

} // namespace

QString ChatStreamReader::withoutLoneSurrogates(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A proper pair is stepped over as one; any other surrogate is replaced in place, one unit
        // for one, so the length stays the same.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            text[i] = QChar(QChar::ReplacementCharacter);
    }
    return text;
}

QString ChatStreamReader::stopReason(const QString &finishReason, bool calledTools)
{
    if (finishReason == u"tool_calls" || finishReason == u"function_call")
        return QStringLiteral("tool_use");
    if (finishReason == u"length")
        return QStringLiteral("max_tokens");
    if (finishReason == u"content_filter" || finishReason == u"error")
        return finishReason;
    // Some streams end with "stop", or with no reason at all, although tools were called; the
    // calls themselves then decide, so that the caller still runs them.
    if (finishReason.isEmpty() || finishReason == u"stop")
        return calledTools ? QStringLiteral("tool_use") : QStringLiteral("end_turn");
    return finishReason;
}

QList<StreamChunk> ChatStreamReader::readEvent(const SseEvent &event)
{
    // Whatever follows completion is dropped, such as the [DONE] that comes after a chunk with a
    // finish_reason.
    if (m_complete)
        return {};
    const QString data = event.data.trimmed();
    QList<StreamChunk> events;
    if (data == u"[DONE]") {
        // Reached when no finish_reason came before; the empty reason makes stopReason choose
        // between "tool_use" and "end_turn".
        complete(QString(), events);
        return events;
    }
    if (data.isEmpty())
        return events;
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(data.toUtf8(), &parseError);
    if (document.isNull()) {
        // A plain-text error event says what went wrong in its own words.
        if (event.event == u"error")
            throw OpenAIClientError::provider(withoutLoneSurrogates(data.left(300)));
        throw OpenAIClientError::decoding(parseError.errorString());
    }
    if (!document.isObject())
        throw OpenAIClientError::decoding(QStringLiteral("An event is not a JSON object"));
    if (event.event == u"error") {
        const QString text = providerErrorMessage(document.object());
        throw OpenAIClientError::provider(text.isEmpty() ? QStringLiteral("The provider reported an error")
                                                         : withoutLoneSurrogates(text));
    }
    return readChunk(document.object());
}

QList<StreamChunk> ChatStreamReader::readChunk(const QJsonObject &chunk)
{
    QList<StreamChunk> events;
    if (m_complete)
        return events;
    // Some servers send "error": null beside every normal piece.
    if (chunk.contains(QStringLiteral("error")) && !chunk.value(QStringLiteral("error")).isNull()) {
        const QString text = providerErrorMessage(chunk);
        throw OpenAIClientError::provider(text.isEmpty() ? QStringLiteral("The provider reported an error")
                                                         : withoutLoneSurrogates(text));
    }
    // In a chunk without choices every lookup below finds nothing, and the result is an empty
    // list, not an error.
    const QJsonObject choice = firstChoice(chunk);
    const QJsonObject delta = choice.value(QStringLiteral("delta")).toObject();
    QString reasoning = delta.value(QStringLiteral("reasoning_content")).toString();
    // The second name is read only when the first is empty, so a server that sends the same
    // thinking under both does not have it doubled.
    if (reasoning.isEmpty())
        reasoning = delta.value(QStringLiteral("reasoning")).toString();
    piece(Open::thinking, reasoning, events);

    const QJsonValue content = delta.value(QStringLiteral("content"));
    if (content.isString()) {
        piece(Open::text, content.toString(), events);
    } else if (content.isArray()) {
        QString text;
        for (const QJsonValue &part : content.toArray()) {
            const QJsonObject object = part.toObject();
            // A part without a type counts as text; parts of other types are skipped.
            if (object.value(QStringLiteral("type")).toString(QStringLiteral("text")) == u"text")
                text += object.value(QStringLiteral("text")).toString();
        }
        piece(Open::text, text, events);
    } else if (!content.isNull() && !content.isUndefined() && !m_loggedOddContent) {
        m_loggedOddContent = true;
        logLine(lcAccess(), QStringLiteral("⚠️"), QStringLiteral("CHAT-STREAM"),
                QStringLiteral("Ignored content that is neither text nor text parts"));
    }
    // A refusal is the model's answer to show.
    piece(Open::text, delta.value(QStringLiteral("refusal")).toString(), events);

    // Tool calls are only collected here; their events come out in complete, when the names and
    // arguments are whole.
    for (const QJsonValue &item : delta.value(QStringLiteral("tool_calls")).toArray())
        callPiece(item.toObject());
    // Read last, so that text and call pieces in the final chunk are taken in before complete
    // closes the block and empties the calls.
    const QString finishReason = choice.value(QStringLiteral("finish_reason")).toString();
    if (!finishReason.isEmpty())
        complete(finishReason, events);
    return events;
}

QList<StreamChunk> ChatStreamReader::readCompletion(const QByteArray &body)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (!document.isObject())
        throw OpenAIClientError::decoding(document.isNull() ? parseError.errorString()
                                                            : QStringLiteral("The answer is not a JSON object"));
    const QJsonObject object = document.object();
    if (object.contains(QStringLiteral("error")) && !object.value(QStringLiteral("error")).isNull())
        return readChunk(object); // throws with the provider's words
    if (!object.value(QStringLiteral("choices")).isArray())
        throw OpenAIClientError::decoding(QStringLiteral("The answer is neither a stream nor a chat completion"));
    // The message is read as one delta that holds the whole answer; its
    // calls are numbered in the order given.
    QJsonObject choice = firstChoice(object);
    QJsonObject message = choice.value(QStringLiteral("message")).toObject();
    QJsonArray calls;
    for (const QJsonValue &call : message.value(QStringLiteral("tool_calls")).toArray()) {
        QJsonObject numbered = call.toObject();
        // The position replaces any index the server gave. Without it, two calls lacking both id
        // and index would be merged into one by callPiece.
        numbered.insert(QStringLiteral("index"), calls.size());
        calls.append(numbered);
    }
    if (!calls.isEmpty())
        message.insert(QStringLiteral("tool_calls"), calls);
    choice.insert(QStringLiteral("delta"), message);
    QList<StreamChunk> events =
        readChunk(QJsonObject{{QStringLiteral("choices"), QJsonArray{choice}}});
    // A whole answer that names no finish_reason is still finished, unlike a stream, where end
    // treats this as a cut.
    if (!m_complete)
        complete(QString(), events);
    return events;
}

QList<StreamChunk> ChatStreamReader::end()
{
    // Neither a finish_reason nor [DONE] has come, so the text so far may be partial. On success
    // nothing is left to send, as complete has already given out the last events.
    if (!m_complete)
        throw OpenAIClientError::streamCut();
    return {};
}

void ChatStreamReader::piece(Open kind, const QString &text, QList<StreamChunk> &events)
{
    // An empty piece must not open or switch a block; chunks often carry an empty content beside
    // thinking or tool calls.
    if (text.isEmpty())
        return;
    // One block at most is open. Thinking followed by text gives start 0, its deltas and stop 0,
    // then start 1 for the text.
    if (m_open != kind) {
        closeBlock(events);
        m_open = kind;
        events.append(kind == Open::text ? streamevent::textBlockStart(m_index)
                                         : streamevent::thinkingBlockStart(m_index));
    }
    const QString clean = withoutLoneSurrogates(text);
    events.append(kind == Open::text ? streamevent::textDelta(m_index, clean)
                                     : streamevent::thinkingDelta(m_index, clean));
}

void ChatStreamReader::closeBlock(QList<StreamChunk> &events)
{
    if (m_open == Open::none)
        return;
    events.append(streamevent::blockStop(m_index));
    // The index moves on only when a block is closed, here or for a tool call in complete, so the
    // numbers run without gaps.
    ++m_index;
    m_open = Open::none;
}

void ChatStreamReader::callPiece(const QJsonObject &piece)
{
    const QJsonValue indexValue = piece.value(QStringLiteral("index"));
    // A missing index stays nullopt instead of becoming 0, or it would be mixed up with the call
    // numbered 0.
    const std::optional<qint64> index =
        indexValue.isDouble() ? std::optional<qint64>(indexValue.toInteger()) : std::nullopt;
    const QString id = piece.value(QStringLiteral("id")).toString();
    const QJsonObject function = piece.value(QStringLiteral("function")).toObject();
    const QString name = function.value(QStringLiteral("name")).toString();
    auto found = m_calls.end();
    if (index) {
        // The search runs from the back because several calls can share one index, and the newest
        // is the one still growing.
        const auto latest = std::find_if(m_calls.rbegin(), m_calls.rend(),
                                         [&](const PendingCall &call) { return call.index == index; });
        // A server that numbers every call 0 starts the next one with
        // another id, once the call before is whole (named, and its
        // arguments complete, or a new name begins).
        const bool startsAnother = latest != m_calls.rend() && !id.isEmpty() && !latest->id.isEmpty() &&
                                   latest->id != id && !latest->name.isEmpty() &&
                                   (!name.isEmpty() || isCompleteJson(latest->arguments));
        if (latest != m_calls.rend() && !startsAnother)
            found = std::prev(latest.base());
    } else if (!id.isEmpty()) {
        const auto latest = std::find_if(m_calls.rbegin(), m_calls.rend(),
                                         [&](const PendingCall &call) { return !call.index && call.id == id; });
        if (latest != m_calls.rend())
            found = std::prev(latest.base());
    }
    // A piece with neither (or with an index after a first piece that had
    // none) continues the call before it.
    if (found == m_calls.end() && id.isEmpty() && m_lastCall >= 0 && (!index || !m_calls[m_lastCall].index))
        found = m_calls.begin() + m_lastCall;
    if (found == m_calls.end()) {
        m_calls.push_back(PendingCall{index, QString(), QString(), QString()});
        // Taken anew because push_back may move the list's storage and leave older iterators
        // invalid.
        found = m_calls.end() - 1;
    }
    // Kept as a position, not an iterator, since it must survive the growth of the list between
    // chunks.
    m_lastCall = found - m_calls.begin();
    if (!found->index)
        found->index = index;
    if (found->id.isEmpty())
        found->id = id;
    // A name may come in pieces, or be repeated whole with every piece.
    if (name != found->name)
        found->name += name;
    found->arguments += argumentsText(function.value(QStringLiteral("arguments")));
}

void ChatStreamReader::complete(const QString &finishReason, QList<StreamChunk> &events)
{
    // The open text or thinking block must end first, as the tool blocks below take the next
    // indexes.
    closeBlock(events);
    // Set before the loop that can throw, so that after a failure there later events are ignored
    // as well.
    m_complete = true;
    // Calls come in the order of their indexes, whatever order their pieces
    // came in; calls without one after them, as they came.
    std::stable_sort(m_calls.begin(), m_calls.end(), [](const PendingCall &a, const PendingCall &b) {
        return a.index.value_or(std::numeric_limits<qint64>::max()) <
               b.index.value_or(std::numeric_limits<qint64>::max());
    });
    QSet<QString> taken;
    bool calledTools = false;
    for (const PendingCall &call : m_calls) {
        if (call.name.isEmpty()) {
            // Arguments of a call never named cannot run anywhere.
            if (!call.arguments.isEmpty())
                throw OpenAIClientError::decoding(
                    QStringLiteral("Arguments for tool call %1 came without the call's name")
                        .arg(call.id.isEmpty() ? QString::number(call.index.value_or(0)) : call.id));
            // A call with neither name nor arguments is dropped without using a block index or
            // counting as a tool call.
            continue;
        }
        // Each call's result is matched to it by id.
        const QString id = call.id.isEmpty() || taken.contains(call.id) ? newCallId() : call.id;
        taken.insert(id);
        events.append(streamevent::toolUseStart(m_index, id, withoutLoneSurrogates(call.name)));
        // A call without arguments gets a start and a stop with no delta between them.
        if (!call.arguments.isEmpty())
            events.append(streamevent::inputJsonDelta(m_index, withoutLoneSurrogates(call.arguments)));
        events.append(streamevent::blockStop(m_index));
        ++m_index;
        calledTools = true;
    }
    // m_lastCall keeps its old position, but it is not used again, since m_complete stops
    // readChunk before callPiece.
    m_calls.clear();
    events.append(streamevent::messageDelta(stopReason(finishReason, calledTools)));
    events.append(streamevent::messageStop());
}

} // namespace tandro::openai
