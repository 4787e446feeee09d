// Matching directive openings and end markers in a streamed answer and cutting out blocks and text.
#include "apply/CodeBlockDetector.h"

#include "base/Text.h"

#include <QRegularExpression>

#include <algorithm>

namespace tandro {

namespace {

const QRegularExpression &openingPattern()
{
    static const QRegularExpression re(QStringLiteral("```@tandro:(edit|create|delete|rewrite)\\(([^)]+)\\)"));
    return re;
}

// The characters covering the UTF-16 range [from, to).
CodeBlockDetector::Range characterRange(const StreamedText &text, qsizetype from, qsizetype to)
{
    const qsizetype start = text.indexAt(from);
    qsizetype end = text.indexAt(to);
    if (text.offsetOf(end) < to)
        ++end; // `to` falls inside a character: the range takes it whole
    return {start, end};
}

bool overlaps(const CodeBlockDetector::Range &a, const CodeBlockDetector::Range &b)
{
    return a.start < b.end && b.start < a.end;
}

void putTextBefore(QList<MessageContent> &segments, QString text)
{
    if (!segments.isEmpty() && segments.last().kind() == MessageContent::Kind::text)
        segments.last() = MessageContent::text(std::move(text));
    else
        segments.append(MessageContent::text(std::move(text)));
}

CodeApplicationCommand makeCommand(const QString &command, const QString &path)
{
    CodeApplicationCommand c;
    c.type = CodeApplicationCommand::commandTypeFromRaw(command).value_or(CodeApplicationCommand::CommandType::edit);
    c.filePath = path;
    c.language = CodeApplicationCommand::detectLanguage(path);
    return c;
}

} // namespace

const QString &CodeBlockDetector::prefix()
{
    static const QString s = QStringLiteral("```@tandro:");
    return s;
}

const QString &CodeBlockDetector::endMarker()
{
    static const QString s = QStringLiteral("```@tandro:end");
    return s;
}

std::optional<CodeBlockDetector::ExtractedBlock> CodeBlockDetector::extractCompleteBlock(
    const StreamedText &streamedContent, qsizetype prefixStart) const
{
    const QString &text = streamedContent.text();
    const qsizetype from = streamedContent.offsetOf(prefixStart);
    const qsizetype marker = text.indexOf(endMarker(), from);
    const qsizetype lineFeed = text.indexOf(u'\n', from);
    // A marker before the first line feed leaves the body without an extent.
    if (marker < 0 || lineFeed < 0 || marker < lineFeed)
        return std::nullopt;
    const Range markerRange = characterRange(streamedContent, marker, marker + endMarker().size());
    return ExtractedBlock{text.sliced(lineFeed + 1, marker - lineFeed - 1).trimmed(), markerRange.start,
                          markerRange.end};
}

CodeBlockDetector::Detection CodeBlockDetector::detectBlocks(const StreamedText &streamedContent,
                                                             QList<MessageContent> currentSegments,
                                                             QList<QueuedCodeBlock> codeBlockQueue,
                                                             State &state) const
{
    Detection out{std::move(currentSegments), std::move(codeBlockQueue)};
    if (state.isInsideCodeApplicationBlock)
        return out;

    const QString &text = streamedContent.text();
    auto &ranges = state.detectedBlockPositions;
    for (;;) {
        const qsizetype searchStart = ranges.isEmpty() ? 0 : ranges.last().end;
        if (searchStart >= streamedContent.size())
            break;
        const qsizetype searchOffset = streamedContent.offsetOf(searchStart);
        const qsizetype found = text.indexOf(prefix(), std::max(searchOffset, state.prefixScanOffset));
        if (found < 0) {
            // A prefix may still begin in the last characters and complete later.
            state.prefixScanOffset = std::max(searchOffset, text.size() - (prefix().size() - 1));
            break;
        }
        state.prefixScanOffset = found;
        const Range prefixRange = characterRange(streamedContent, found, found + prefix().size());
        const bool handled = std::any_of(ranges.cbegin(), ranges.cend(),
                                         [&](const Range &r) { return overlaps(r, prefixRange); });
        if (handled)
            break;

        if (QStringView(text).sliced(found).startsWith(endMarker())) {
            // A stray end marker opens nothing: the scan steps over it.
            state.prefixScanOffset = found + 1;
            continue;
        }
        // Anchored at this prefix: a later directive in the text must never
        // lend its command and path to this one's body.
        const QRegularExpressionMatch match = openingPattern().match(
            text, found, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
        if (!match.hasMatch())
            break; // not complete yet: tried again with the next delta
        const QString command = match.captured(1);
        const QString path = match.captured(2);

        const qsizetype marker = text.indexOf(endMarker(), found);
        const qsizetype lineFeed = text.indexOf(u'\n', found);
        if (marker >= 0 && lineFeed >= 0 && marker < lineFeed) {
            // An end marker before the line feed that would start the body
            // (on the directive's own line, or a stray marker taken for a
            // prefix): no block starts here. The scan steps over this prefix
            // without recording it, so its text stays with the text around it.
            state.prefixScanOffset = found + 1;
            continue;
        }

        const std::optional<ExtractedBlock> block = extractCompleteBlock(streamedContent, prefixRange.start);
        putTextBefore(out.segments, streamedContent.mid(searchStart, prefixRange.start));
        const QUuid id = QUuid::createUuid();
        const qsizetype partIndex = out.segments.size();

        CodeApplicationProgress progress;
        progress.id = id;
        progress.commandType = command;
        progress.filePath = path;

        QueuedCodeBlock queued;
        queued.id = id;
        queued.command = makeCommand(command, path);
        queued.segmentIndex = partIndex;
        queued.processingState = QueuedCodeBlock::ProcessingState::pending();

        if (block) {
            ranges.append(prefixRange);
            ranges.append({block->endMarkerStart, block->endMarkerEnd});
            progress.accumulatedChars = text::graphemeCount(block->body);
            progress.status = CodeApplicationProgress::Status::queued();
            queued.code = block->body;
            out.segments.append(MessageContent::codeApplicationProgress(std::move(progress)));
            out.segments.append(MessageContent::text(QString()));
            out.queue.append(std::move(queued));
            state.hasDetectedCodeBlock = true;
            continue;
        }

        // The end marker has not arrived: this block is now the open one.
        // Every block queued before it is complete (no scan runs while a
        // block is open), so it always becomes the block being accumulated,
        // also after a complete block with an empty body.
        ranges.append(prefixRange);
        state.codeApplicationStartPos = prefixRange.start;
        progress.accumulatedChars = 0;
        progress.status = CodeApplicationProgress::Status::accumulating();
        out.segments.append(MessageContent::codeApplicationProgress(std::move(progress)));
        out.segments.append(MessageContent::text(QString()));
        out.queue.append(std::move(queued));
        state.codeApplicationInProgress = id;
        state.progressSegmentIndex = partIndex;
        state.isInsideCodeApplicationBlock = true;
        state.hasDetectedCodeBlock = true;

        const qsizetype bodyLineFeed = text.indexOf(u'\n', found + prefix().size());
        state.codeApplicationBuffer.clear();
        if (bodyLineFeed >= 0)
            state.codeApplicationBuffer.append(text.sliced(bodyLineFeed + 1));
        break;
    }
    return out;
}

bool CodeBlockDetector::completeActiveBlock(const StreamedText &streamedContent,
                                            const StreamedText &codeApplicationBuffer,
                                            std::optional<qsizetype> codeApplicationStartPos,
                                            QList<Range> &detectedBlockPositions,
                                            QList<QueuedCodeBlock> &codeBlockQueue,
                                            std::optional<QUuid> codeApplicationInProgress, qsizetype searchFrom) const
{
    const QString &buffer = codeApplicationBuffer.text();
    const qsizetype inBuffer = buffer.indexOf(endMarker(), std::max<qsizetype>(0, searchFrom));
    if (inBuffer < 0)
        return false;

    const QString &text = streamedContent.text();
    if (codeApplicationInProgress) {
        // The buffer is the streamed text's tail. A block opened before its
        // directive's line ended holds the rest of that line first: that is
        // no code (read whole, the body starts after the line feed too).
        qsizetype codeFrom = 0;
        if (codeApplicationStartPos) {
            const qsizetype bufferStart = text.size() - buffer.size();
            const qsizetype lineEnd = text.indexOf(u'\n', streamedContent.offsetOf(*codeApplicationStartPos));
            if (lineEnd >= bufferStart && lineEnd - bufferStart < inBuffer)
                codeFrom = lineEnd - bufferStart + 1;
        }
        const auto it = std::find_if(codeBlockQueue.begin(), codeBlockQueue.end(), [&](const QueuedCodeBlock &b) {
            return b.id == *codeApplicationInProgress;
        });
        if (it != codeBlockQueue.end())
            it->code = buffer.sliced(codeFrom, inBuffer - codeFrom).trimmed();
    }

    const qsizetype from = codeApplicationStartPos ? streamedContent.offsetOf(*codeApplicationStartPos) : 0;
    const qsizetype marker = text.indexOf(endMarker(), from);
    if (marker >= 0)
        detectedBlockPositions.append(characterRange(streamedContent, marker, marker + endMarker().size()));
    return true;
}

} // namespace tandro
