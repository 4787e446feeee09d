// The code-block directive detector, fed as the stream handler feeds it: the
// same answer in one delta and in random slices queues the same blocks with
// the same code, and the parts of the message end alike.
#include "FuzzTarget.h"

#include "apply/CodeBlockDetector.h"

using namespace tandro;

namespace {

struct DetectorFeed {
    CodeBlockDetector detector;
    StreamedText streamed;
    QList<MessageContent> segments{MessageContent::text(QString())};
    QList<QueuedCodeBlock> queue;
    CodeBlockDetector::State state;

    void add(const QString &delta)
    {
        streamed.append(delta);
        if (state.isInsideCodeApplicationBlock) {
            const qsizetype searched = state.codeApplicationBuffer.text().size();
            state.codeApplicationBuffer.append(delta);
            const qsizetype searchFrom = searched - (CodeBlockDetector::endMarker().size() - 1);
            if (detector.completeActiveBlock(streamed, state.codeApplicationBuffer, state.codeApplicationStartPos,
                                             state.detectedBlockPositions, queue, state.codeApplicationInProgress,
                                             searchFrom)) {
                state.isInsideCodeApplicationBlock = false;
                state.codeApplicationBuffer.clear();
                state.codeApplicationStartPos.reset();
            }
        }
        if (!state.isInsideCodeApplicationBlock) {
            auto detection = detector.detectBlocks(streamed, std::move(segments), std::move(queue), state);
            segments = std::move(detection.segments);
            queue = std::move(detection.queue);
        }
    }
};

// What must not depend on the slicing: each block without its random id, and
// the kinds of the message parts.
QStringList describeDetection(const DetectorFeed &feed)
{
    QStringList out;
    for (const QueuedCodeBlock &block : feed.queue)
        out << CodeApplicationCommand::rawValue(block.command.type) + u' ' + block.command.filePath + u' '
                + block.command.language + QStringLiteral(" @") + QString::number(block.segmentIndex) + u' ' + block.code;
    QString kinds;
    for (const MessageContent &part : feed.segments)
        kinds += QString::number(static_cast<int>(part.kind()));
    out << kinds << (feed.state.isInsideCodeApplicationBlock ? QStringLiteral("open") : QStringLiteral("closed"));
    return out;
}

// Whether a directive's own line also holds an end marker. Such a directive
// is refused when its line is seen whole, but a stream may already have
// opened its block before the marker arrived: the slicing decides there.
bool directiveLineHoldsEndMarker(const QString &answer)
{
    const QString &prefix = CodeBlockDetector::prefix();
    const QString &end = CodeBlockDetector::endMarker();
    for (QStringView line : QStringView(answer).split(u'\n')) {
        for (qsizetype at = line.indexOf(prefix); at >= 0; at = line.indexOf(prefix, at + 1)) {
            if (!line.sliced(at).startsWith(end) && line.indexOf(end, at + 1) >= 0)
                return true;
        }
    }
    return false;
}

} // namespace

TANDRO_FUZZ_TARGET(code_block_detector)
{
    fuzz::Input in(data, size);
    const QByteArray seed = fuzz::splitSeed(in);
    const QString answer = QString::fromUtf8(in.rest());

    DetectorFeed whole;
    whole.add(answer);

    DetectorFeed sliced;
    qsizetype from = 0;
    for (qsizetype cut : fuzz::splitPoints(answer.size(), seed)) {
        sliced.add(answer.mid(from, cut - from));
        from = cut;
    }
    FUZZ_CHECK(sliced.streamed.size() == whole.streamed.size(), "the slices count the characters differently");
    if (!directiveLineHoldsEndMarker(answer))
        FUZZ_CHECK(describeDetection(whole) == describeDetection(sliced), "the slices detect different blocks");
}
