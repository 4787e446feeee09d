// CodeBlockDetector: finds an answer's code-block directives as it streams, with their character ranges.
#pragma once

#include "apply/QueuedCodeBlock.h"
#include "apply/StreamedText.h"
#include "model/MessageContent.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tandro {

// Finds the code-block directives of a streamed answer:
//
//   ```@tandro:edit(/path/File.swift)
//   …code…
//   ```@tandro:end
//
// The commands are edit, create, delete and rewrite. Each directive becomes a
// queued block with a progress part in the message; the text around blocks
// stays in text parts. A block whose end marker has not arrived yet is the
// open block: its code is collected by the caller while the answer streams
// and stored when the marker arrives.
//
// The detector keeps nothing between calls: the stream handler owns the
// detection state and passes it in. Positions are user-perceived characters
// of the streamed text; a recorded range is half-open.
class CodeBlockDetector {
public:
    static const QString &prefix();    // "```@tandro:"
    static const QString &endMarker(); // "```@tandro:end"

    struct Range {
        qsizetype start = 0;
        qsizetype end = 0;
        bool operator==(const Range &) const = default;
    };

    // What the caller keeps between deltas of one answer.
    struct State {
        // Ranges of the prefixes and end markers already handled, in order.
        QList<Range> detectedBlockPositions;
        std::optional<qsizetype> progressSegmentIndex;
        std::optional<QUuid> codeApplicationInProgress;
        bool hasDetectedCodeBlock = false;
        bool isInsideCodeApplicationBlock = false;
        // The open block's text received so far.
        StreamedText codeApplicationBuffer;
        // Where the open block's prefix starts; its end marker is looked for from here.
        std::optional<qsizetype> codeApplicationStartPos;
        // No prefix that can start a block lies between the end of the last
        // recorded range and this UTF-16 offset: the next scan begins here
        // (a cache that keeps each delta's scan to the new text).
        qsizetype prefixScanOffset = 0;
    };

    struct ExtractedBlock {
        QString body;
        qsizetype endMarkerStart = 0;
        qsizetype endMarkerEnd = 0;
        bool operator==(const ExtractedBlock &) const = default;
    };

    struct Detection {
        QList<MessageContent> segments;
        QList<QueuedCodeBlock> queue;
    };

    // Scans for directives from the end of the last handled marker. Does
    // nothing while a block is open. For each directive the text before it
    // becomes the last text part, a progress part and an empty text part are
    // appended and the block is queued; a block without its end marker yet
    // becomes the open block and ends the scan.
    Detection detectBlocks(const StreamedText &streamedContent, QList<MessageContent> currentSegments,
                           QList<QueuedCodeBlock> codeBlockQueue, State &state) const;

    // Whether the open block's text now holds the end marker. When it does,
    // the queued block `codeApplicationInProgress` gets the text before the
    // marker, trimmed, and the marker's range in the streamed text (the first
    // at or after the block's start) is recorded. The text is left as it is.
    // `searchFrom` (UTF-16) may skip the part of the text already known to
    // hold no marker.
    bool completeActiveBlock(const StreamedText &streamedContent, const StreamedText &codeApplicationBuffer,
                             std::optional<qsizetype> codeApplicationStartPos, QList<Range> &detectedBlockPositions,
                             QList<QueuedCodeBlock> &codeBlockQueue, std::optional<QUuid> codeApplicationInProgress,
                             qsizetype searchFrom = 0) const;

    // The block that starts with the prefix at `prefixStart`: its body (the
    // text between the first line feed and the first end marker, trimmed) and
    // the end marker's range; none while either is missing.
    std::optional<ExtractedBlock> extractCompleteBlock(const StreamedText &streamedContent, qsizetype prefixStart) const;
};

} // namespace tandro
