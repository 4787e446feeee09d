// The event, block and delta kinds of a streamed answer, and the makers of each event.
#pragma once

#include "wire/StreamChunk.h"

#include <QString>
#include <QStringView>

namespace tandro {

// The event, block and delta kinds of a streamed answer (StreamChunk::type,
// ContentBlock::type, Delta::type).
namespace streamkind {
inline constexpr QStringView messageStart = u"message_start";
inline constexpr QStringView contentBlockStart = u"content_block_start";
inline constexpr QStringView contentBlockDelta = u"content_block_delta";
inline constexpr QStringView contentBlockStop = u"content_block_stop";
inline constexpr QStringView messageDelta = u"message_delta";
inline constexpr QStringView messageStop = u"message_stop";
inline constexpr QStringView error = u"error";

inline constexpr QStringView textBlock = u"text";
inline constexpr QStringView thinkingBlock = u"thinking";
inline constexpr QStringView toolUseBlock = u"tool_use";

inline constexpr QStringView textDelta = u"text_delta";
inline constexpr QStringView thinkingDelta = u"thinking_delta";
inline constexpr QStringView signatureDelta = u"signature_delta";
inline constexpr QStringView inputJsonDelta = u"input_json_delta";
} // namespace streamkind

// The events that routes which translate another stream make up themselves.
namespace streamevent {
StreamChunk messageStart(StreamChunk::MessageInfo message);
StreamChunk textBlockStart(qint64 index);
StreamChunk textDelta(qint64 index, const QString &text);
StreamChunk thinkingBlockStart(qint64 index);
StreamChunk thinkingDelta(qint64 index, const QString &thinking);
StreamChunk toolUseStart(qint64 index, const QString &id, const QString &name);
StreamChunk inputJsonDelta(qint64 index, const QString &partialJson);
StreamChunk blockStop(qint64 index);
StreamChunk messageDelta(const QString &stopReason);
StreamChunk messageStop();
} // namespace streamevent

} // namespace tandro
