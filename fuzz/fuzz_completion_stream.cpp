// The chat completion line reader: the same body in one read and in many
// reads gives the same events, the same end and the same error.
#include "FuzzTarget.h"

#include "access/CompletionStream.h"
#include "base/Error.h"

using namespace tandro;

namespace {

// Feeds the same body to two fresh readers, once as a single read and once cut up by a seed taken
// from the input, and compares the two outcomes. Each outcome keeps what was delivered before the
// reader stopped, so events that came ahead of an error are compared too.
struct CompletionOutcome {
    QList<StreamChunk> chunks;
    bool ended = false;
    QString error;
};

CompletionOutcome readCompletion(const std::vector<QByteArrayView> &reads)
{
    CompletionStreamReader reader;
    CompletionOutcome outcome;
    const auto deliver = [&outcome](StreamChunk &&chunk) { outcome.chunks.append(std::move(chunk)); };
    try {
        for (QByteArrayView read : reads) {
            if (reader.feed(read, deliver)) {
                // Reads behind the end are not fed: how many are left depends on the split, and
                // they must not affect the outcome.
                outcome.ended = true;
                break;
            }
        }
    } catch (const Error &error) {
        outcome.error = error.message();
    }
    return outcome;
}

} // namespace

TANDRO_FUZZ_TARGET(completion_stream)
{
    fuzz::Input in(data, size);
    const QByteArray seed = fuzz::splitSeed(in);
    const QByteArrayView body = in.rest();

    const CompletionOutcome whole = readCompletion({body});
    const CompletionOutcome pieces = readCompletion(fuzz::split(body, seed));
    FUZZ_CHECK(whole.error == pieces.error, "two splits fail differently");
    FUZZ_CHECK(whole.ended == pieces.ended, "two splits end differently");
    FUZZ_CHECK(whole.chunks == pieces.chunks, "two splits give different events");
    if (!whole.error.isEmpty())
        FUZZ_CHECK(!whole.ended, "a failed stream also reported its end");
}
