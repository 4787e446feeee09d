// Making stream events: message start and end, text, thinking and tool-use blocks and their deltas.
#include "wire/StreamEvents.h"

namespace tandro::streamevent {

namespace {

// Builds the events of a streamed answer as StreamChunk values, each maker starting from a chunk
// with a type and perhaps an index and then filling the one part its kind needs. A full answer
// runs from messageStart through the blocks to messageDelta and messageStop, each block being a
// start, its deltas and a blockStop under one index. No state is kept between calls, so the caller
// chooses the indexes and keeps the order.
StreamChunk event(QStringView type, std::optional<qint64> index = std::nullopt)
{
    StreamChunk chunk;
    chunk.type = type.toString();
    chunk.index = index;
    return chunk;
}

StreamChunk::Delta delta(QStringView type)
{
    StreamChunk::Delta d;
    d.type = type.toString();
    return d;
}

StreamChunk::ContentBlock block(QStringView type)
{
    StreamChunk::ContentBlock b;
    b.type = type.toString();
    return b;
}

} // namespace

StreamChunk messageStart(StreamChunk::MessageInfo message)
{
    // The streamkind qualifier is needed here: inside this namespace the bare name messageStart
    // means the function itself.
    StreamChunk chunk = event(streamkind::messageStart);
    chunk.message = std::move(message);
    return chunk;
}

StreamChunk textBlockStart(qint64 index)
{
    StreamChunk chunk = event(streamkind::contentBlockStart, index);
    chunk.content_block = block(streamkind::textBlock);
    return chunk;
}

StreamChunk textDelta(qint64 index, const QString &text)
{
    StreamChunk chunk = event(streamkind::contentBlockDelta, index);
    // The delta must be assigned before its text, because a new chunk's delta is an empty optional
    // and -> on it would be undefined.
    chunk.delta = delta(streamkind::textDelta);
    chunk.delta->text = text;
    return chunk;
}

StreamChunk thinkingBlockStart(qint64 index)
{
    StreamChunk chunk = event(streamkind::contentBlockStart, index);
    chunk.content_block = block(streamkind::thinkingBlock);
    // Makes the member present though still empty, so the block starts with a thinking value for
    // later deltas to extend. A text block's start leaves its text absent instead.
    chunk.content_block->thinking = QString();
    return chunk;
}

StreamChunk thinkingDelta(qint64 index, const QString &thinking)
{
    StreamChunk chunk = event(streamkind::contentBlockDelta, index);
    chunk.delta = delta(streamkind::thinkingDelta);
    chunk.delta->thinking = thinking;
    return chunk;
}

// The block's input stays unset; the arguments follow as inputJsonDelta events with the same
// index.
StreamChunk toolUseStart(qint64 index, const QString &id, const QString &name)
{
    StreamChunk chunk = event(streamkind::contentBlockStart, index);
    chunk.content_block = block(streamkind::toolUseBlock);
    chunk.content_block->id = id;
    chunk.content_block->name = name;
    return chunk;
}

// The fragment is passed on as text and never parsed, so it may break off anywhere: {"a": in one
// event and 1} in the next.
StreamChunk inputJsonDelta(qint64 index, const QString &partialJson)
{
    StreamChunk chunk = event(streamkind::contentBlockDelta, index);
    chunk.delta = delta(streamkind::inputJsonDelta);
    chunk.delta->partial_json = partialJson;
    return chunk;
}

StreamChunk blockStop(qint64 index)
{
    return event(streamkind::contentBlockStop, index);
}

StreamChunk messageDelta(const QString &stopReason)
{
    StreamChunk chunk = event(streamkind::messageDelta);
    // Built directly rather than with delta(), which would set a type; here only stop_reason is
    // filled, and usage is left unset.
    chunk.delta = StreamChunk::Delta{};
    chunk.delta->stop_reason = stopReason;
    return chunk;
}

StreamChunk messageStop()
{
    return event(streamkind::messageStop);
}

} // namespace tandro::streamevent
