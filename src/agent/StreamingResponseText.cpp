// The answer's text parts, their code-block directives turned into progress parts and queued blocks.
#include "agent/StreamingResponseHandler.h"
#include "agent/StreamingResponseShared.h"

#include "model/ChatMessage.h"
#include "wire/StreamEvents.h"

#include <algorithm>
#include <array>

// The answer's text parts and the code-block parts that follow them.

namespace tandro {

namespace {

// Grows the answer's message parts as text deltas arrive. appendText is the way in: it adds the
// delta to streamedContent, then feeds the open code block or, with none open, hands text, parts
// and queue to the detector. With no block open, updateLastTextPart chooses the slice the last
// text part shows, directiveStartFrom finds where it stops, and setTextPart writes it. Progress
// parts are found by block id since their positions shift, and followBlockParts renews the stored
// positions.
const std::array<QString, 4> &directiveWords()
{
    static const std::array<QString, 4> words{QStringLiteral("create"), QStringLiteral("edit"),
                                              QStringLiteral("delete"), QStringLiteral("rewrite")};
    return words;
}

} // namespace

// ---- code-block parts ------------------------------------------------------------

std::optional<qsizetype> StreamingResponseHandler::Shared::progressPartIndex(const QUuid &blockId) const
{
    const auto isBlocks = [&](qsizetype i) {
        const auto *p = currentSegments.at(i).as<CodeApplicationProgress>();
        return p && p->id == blockId;
    };
    // The stored index is just a hint: it counts when it lies inside the list and the part there
    // still carries blockId. Otherwise the parts are scanned from the front.
    if (const auto hint = detection.progressSegmentIndex; hint && *hint < currentSegments.size() && isBlocks(*hint))
        return hint;
    for (qsizetype i = 0; i < currentSegments.size(); ++i) {
        if (isBlocks(i))
            return i;
    }
    return std::nullopt;
}

// Needed after parts have moved. The two kinds of index differ on a miss: progressSegmentIndex
// becomes empty, while a queued block keeps the segmentIndex it had.
void StreamingResponseHandler::Shared::followBlockParts()
{
    if (detection.codeApplicationInProgress)
        detection.progressSegmentIndex = progressPartIndex(*detection.codeApplicationInProgress);
    for (QueuedCodeBlock &block : codeBlockQueue) {
        if (const auto index = progressPartIndex(block.id))
            block.segmentIndex = *index;
    }
}

// ---- usage --------------------------------------------------------------------

void StreamingResponseHandler::Shared::takeUsage(const StreamChunk &chunk)
{
    // The chunk's own usage wins over the one in a start message. New figures replace the old ones
    // and are not summed; credit usage is taken separately, so one chunk can bring both.
    if (chunk.usage)
        lastUsage = *chunk.usage;
    else if (chunk.type == streamkind::messageStart && chunk.message)
        lastUsage = chunk.message->usage;
    if (chunk.credit_usage)
        lastCreditUsage = *chunk.credit_usage;
}

// ---- text and code blocks -----------------------------------------------------

void StreamingResponseHandler::Shared::appendText(const QString &text)
{
    streamedContent.append(text);
    auto &state = detection;

    if (state.isInsideCodeApplicationBlock) {
        // Must be read before the append, as it marks how much of the buffer earlier deltas have
        // already searched.
        const qsizetype searchedLength = state.codeApplicationBuffer.text().size();
        state.codeApplicationBuffer.append(text);
        // Found by the block's id: a thinking block may have moved it.
        const auto index = state.codeApplicationInProgress ? progressPartIndex(*state.codeApplicationInProgress)
                                                           : std::nullopt;
        if (index) {
            if (const auto *p = currentSegments.at(*index).as<CodeApplicationProgress>()) {
                CodeApplicationProgress progress = *p;
                progress.accumulatedChars = state.codeApplicationBuffer.size();
                currentSegments[*index] = MessageContent::codeApplicationProgress(std::move(progress));
                publish();
            }
        }
        // The text before this delta held no end marker; one may end in it.
        const qsizetype searchFrom = searchedLength - (CodeBlockDetector::endMarker().size() - 1);
        // Example for searchFrom: with a 12-unit marker and 100 units searched, it is 89. A marker
        // starting at 88 would have ended inside the old text and been found then.
        const bool closed = codeBlockDetector.completeActiveBlock(
            streamedContent, state.codeApplicationBuffer, state.codeApplicationStartPos,
            state.detectedBlockPositions, codeBlockQueue, state.codeApplicationInProgress, searchFrom);
        if (closed) {
            state.isInsideCodeApplicationBlock = false;
            state.codeApplicationBuffer.clear();
            state.codeApplicationStartPos.reset();
        }
    }

    // Not an else: the delta that closes a block may also carry the text after it, or the start of
    // another block.
    if (!state.isInsideCodeApplicationBlock) {
        // Parts and queue are moved out here, so nothing may read them until both are taken back
        // below. The local result hides the member of the same name, which stays reachable as
        // state.
        auto detection = codeBlockDetector.detectBlocks(streamedContent, std::move(currentSegments),
                                                          std::move(codeBlockQueue), state);
        currentSegments = std::move(detection.segments);
        codeBlockQueue = std::move(detection.queue);
    }
    // The flag is read again because detectBlocks works with state and may have opened a block;
    // the text part then stays as the detector left it.
    if (!state.isInsideCodeApplicationBlock)
        updateLastTextPart();
    publish();
}

void StreamingResponseHandler::Shared::updateLastTextPart()
{
    qsizetype index = currentSegments.size() - 1;
    while (index >= 0 && currentSegments.at(index).kind() != MessageContent::Kind::text)
        --index;
    if (index < 0)
        return;

    const QString &text = streamedContent.text();
    // Until a block has been detected the part shows the whole stream, and no directive is looked
    // for.
    if (!detection.hasDetectedCodeBlock)
        return setTextPart(index, 0, text.size());
    if (currentSegments.size() < 2)
        return;
    const auto &ranges = detection.detectedBlockPositions;
    if (ranges.isEmpty())
        return setTextPart(index, 0, 0);
    // Block ranges count in the units of streamedContent.size(), not in UTF-16, so end has to pass
    // through offsetOf before it can index the string. A block that reaches the end of the stream
    // leaves the part empty.
    const qsizetype end = ranges.last().end;
    if (end >= streamedContent.size())
        return setTextPart(index, 0, 0);
    const qsizetype from = streamedContent.offsetOf(end);
    setTextPart(index, from, directiveStartFrom(from));
}

void StreamingResponseHandler::Shared::setTextPart(qsizetype index, qsizetype from, qsizetype to)
{
    const QString &text = streamedContent.text();
    const QString &shown = textMirror.text();
    const auto *current = currentSegments.at(index).as<MessageContent::Text>();
    // Equal data pointers mean the part still shares the mirror's buffer, so nobody has replaced
    // its text; this spares comparing characters. A smaller `to` also fails the test, as text
    // cannot be taken back by appending.
    const bool extends = mirror.index == index && mirror.from == from && mirror.to <= to && current
        && current->text.constData() == shown.constData() && current->text.size() == shown.size();
    if (extends) {
        if (mirror.to == to)
            return;
        // With the mirror at [0, 10) and `to` at 14, just the four units from 10 on are copied.
        textMirror.append(QStringView(text).sliced(mirror.to, to - mirror.to));
    } else {
        textMirror.assign(QStringView(text).sliced(from, to - from));
    }
    mirror = {index, from, to};
    currentSegments[index] = MessageContent::text(textMirror.text());
}

// Returns the end of the text when no directive is known yet. The search resumes at `scanned`, so
// a long answer is not read from the start for every delta.
qsizetype StreamingResponseHandler::Shared::directiveStartFrom(qsizetype from)
{
    auto &search = directiveSearch;
    if (search.from != from)
        search = {from, from, std::nullopt};
    if (search.found)
        return *search.found; // the text before it never changes
    const QString &text = streamedContent.text();
    const QString &prefix = CodeBlockDetector::prefix();
    for (qsizetype pos = text.indexOf(prefix, search.scanned); pos >= 0; pos = text.indexOf(prefix, pos + 1)) {
        const QStringView after = QStringView(text).sliced(pos + prefix.size());
        for (const QString &word : directiveWords()) {
            if (after.startsWith(word)) {
                search.found = pos;
                return pos;
            }
        }
        // After the prefix, "cre" may still become "create", and so may nothing at all, as an
        // empty view begins every word. "crx" fits none, so the loop tries the next prefix.
        const bool mayComplete = std::any_of(directiveWords().cbegin(), directiveWords().cend(),
                                             [&](const QString &word) { return word.startsWith(after); });
        if (mayComplete) {
            // Staying on this prefix lets the next delta test it again. If the word then
            // completes, the returned position drops below the mirror's end and setTextPart
            // rebuilds the part without the directive.
            search.scanned = pos; // the command word is still arriving
            return text.size();
        }
    }
    // A prefix may still begin in the last characters.
    search.scanned = std::max(from, text.size() - (prefix.size() - 1));
    return text.size();
}

} // namespace tandro
