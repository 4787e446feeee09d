// The stored JSON form of message parts: each an object with its kind's name and payload.
#pragma once

#include "model/MessageContent.h"
#include "wire/ToolCall.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// The stored JSON form of message parts, as kept in MessageEntity.contentData.
// One part is an object with "type" (the kind's name) and its payload under the
// key named for the kind; a tool result also carries "toolCallId":
//
//   [{"type":"text","text":"Fix this"},
//    {"type":"toolResult","toolResult":"ok","toolCallId":"call_1"},
//    {"type":"thinking","thinking":"…"}]
//
// Nested values use their own JSON forms (dates as seconds since 2001-01-01
// UTC, bytes as Base64, UUIDs as upper-case text). A thinking part's streaming
// flag is not stored: it reads back false.
namespace tandro::storedContent {

// The kind's name in "type": "text", "changeSummary", "codeApplicationProgress",
// "commandExecution", "thinking", "toolCall", "toolResult", "capturedCode",
// "mentionedFile", "mentionedDoc", "image", "plan".
QString typeName(MessageContent::Kind kind);
std::optional<MessageContent::Kind> kindFromTypeName(QStringView name);

QJsonObject encodePart(const MessageContent &part);
// Throws json::JsonError: an unknown "type" (for example one written by a later
// version), a missing "type" or payload key, a value of the wrong JSON kind, or
// a payload of the wrong shape. Keys that do not belong to the kind are ignored.
MessageContent decodePart(const QJsonObject &object);

// The whole list as compact JSON bytes. Throws json::JsonError when a nested
// value has no JSON form.
QByteArray encodeParts(const QList<MessageContent> &parts);
// The whole list or an error: one part that does not read fails it all.
// Rows are read in one pass over their bytes; a row that pass does not take
// is read as a JSON document, with the same result or the same error.
QList<MessageContent> decodeParts(const QByteArray &bytes);

// The tool calls of a message (MessageEntity.toolCallsData), read like the
// parts. Throws json::JsonError as ToolCall::listFromJson does.
QList<ToolCall> decodeToolCalls(const QByteArray &bytes);

} // namespace tandro::storedContent
