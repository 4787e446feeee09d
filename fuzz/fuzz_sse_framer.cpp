// The event-stream framer: the same bytes in one read and in many reads give
// the same events, or fail alike past the size ceiling.
#include "FuzzTarget.h"

#include "base/SseFramer.h"

using namespace tandro;

namespace {

// The events of the whole stream, or nothing when the framer refused it.
std::optional<QList<SseEvent>> sseEventsOf(const std::vector<QByteArrayView> &reads)
{
    SseFramer framer(4096);
    QList<SseEvent> events;
    try {
        for (QByteArrayView read : reads)
            events += framer.feed(read);
        events += framer.finish();
    } catch (const SseError &) {
        return std::nullopt;
    }
    return events;
}

} // namespace

TANDRO_FUZZ_TARGET(sse_framer)
{
    fuzz::Input in(data, size);
    const QByteArray seed = fuzz::splitSeed(in);
    const QByteArrayView stream = in.rest();

    const auto whole = sseEventsOf({stream});
    const auto pieces = sseEventsOf(fuzz::split(stream, seed));
    FUZZ_CHECK(whole.has_value() == pieces.has_value(), "one split fails past the ceiling and the other does not");
    if (!whole)
        return;
    FUZZ_CHECK(*whole == *pieces, "two splits give different events");
    for (const SseEvent &event : *whole)
        FUZZ_CHECK(!event.event.contains(u'\n') && !event.id.contains(u'\n'), "a field holds a line break");
}
