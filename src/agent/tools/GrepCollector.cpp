// Taking the search's file outcomes in walk order and into the listing, with the waits that takes.
#include "agent/tools/GrepCollector.h"

#include <QStringList>

#include <algorithm>
#include <charconv>

namespace tandro::grep {

// Puts file outcomes that worker threads finish in any order back into walk order and builds the
// listing and its note from them. Workers publish under a mutex into slots counted from the first
// file not yet taken, and takeNext hands the collector the unbroken run at the front. Each file's
// hits then go through collect until it returns false, and finish completes the note once after
// that. The collector has no lock of its own; it tells the readers through the shared listingFull
// flag that further matches need only be counted.
void InOrderResults::publish(Finished &finished)
{
    if (finished.empty())
        return;
    bool awaited = false;
    {
        std::lock_guard lock(m_mutex);
        for (auto &[index, outcome] : finished) {
            // An index below the number already taken would wrap around here, so a file must not
            // be published again once taken. With 5 taken, file 7 goes to slot 2 and the deque
            // grows to 3, leaving empty slots for files 5 and 6 if they are still out.
            const size_t slot = index - m_taken;
            if (m_slots.size() <= slot)
                m_slots.resize(slot + 1);
            m_slots[slot] = std::move(outcome);
            awaited = awaited || slot == 0;
        }
    }
    finished.clear();
    if (awaited)
        m_ready.notify_one();
}

void InOrderResults::walkEnded(size_t files)
{
    {
        std::lock_guard lock(m_mutex);
        m_walked = files;
    }
    // Needed when the last file was taken before the count was known, or when there were no files:
    // no further publish would wake the collector.
    m_ready.notify_one();
}

void InOrderResults::takeNext(std::vector<Outcome> &out)
{
    out.clear();
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [&] { return (!m_slots.empty() && m_slots.front()) || (m_walked && m_taken >= *m_walked); });
    // Stops at the first gap: with slots 0, 1 and 3 filled, two outcomes are taken and the last
    // waits for slot 2.
    while (!m_slots.empty() && m_slots.front()) {
        out.push_back(std::move(*m_slots.front()));
        m_slots.pop_front();
        ++m_taken;
    }
}

// The result and the shared state are held by reference and must outlive the collector. The limit
// becomes unsigned, so it must not be negative.
ListingCollector::ListingCollector(ProjectGrepResult &result, SearchShared &shared, std::stop_token stop)
    : m_result(result), m_shared(shared), m_stop(std::move(stop)), m_limit(size_t(shared.options.limit))
{
}

// Needs a take of at least 1, since the last entry taken gives the size of the texts. On return,
// listed tells how many entries went in, which is fewer than take if the byte limit was met.
void ListingCollector::list(FileHits &hits, const std::string &path, size_t take, size_t &listed)
{
    // Room for the file's entries at once (UTF-16 units are at most the
    // UTF-8 bytes), decoded straight into place; the rest is cut after.
    QString &listing = m_result.listing;
    const qsizetype listingLimit = m_shared.options.listingLimitBytes;
    const std::string prefix = m_shared.root + path + ":";
    const qsizetype start = listing.size();
    size_t digits = 0;
    for (size_t i = 0; i < take; ++i)
        for (long long line = hits.entries[i].line; line > 0; line /= 10)
            ++digits;
    const qsizetype needed = start + qsizetype(hits.entries[take - 1].end + digits + take * (prefix.size() + 3));
    // Growing by at least half keeps a long run of small files from reallocating the listing each
    // time.
    if (needed > listing.capacity())
        listing.reserve(std::max(needed, listing.capacity() + listing.capacity() / 2));
    listing.resize(needed);
    QChar *out = listing.data() + start;
    for (; listed < take; ++listed) {
        const size_t begin = listed ? hits.entries[listed - 1].end : 0;
        const size_t end = hits.entries[listed].end;
        char number[24];
        const auto written = std::to_chars(number, number + sizeof number, hits.entries[listed].line);
        const size_t length = prefix.size() + size_t(written.ptr - number) + 2 + (end - begin) + 1;
        // A limit of 0 or less means no bound, and an entry that fills the limit exactly is still
        // listed.
        if (listingLimit > 0 && m_listingBytes + length > size_t(listingLimit)) {
            // Full: the files still searched are only counted from now on.
            m_shared.listingFull = true;
            break;
        }
        out = m_toUtf16.appendToBuffer(out, QByteArrayView(prefix.data(), qsizetype(prefix.size())));
        for (const char *digit = number; digit < written.ptr; ++digit)
            *out++ = QLatin1Char(*digit);
        *out++ = QLatin1Char(':');
        *out++ = QLatin1Char(' ');
        out = m_toUtf16.appendToBuffer(out, QByteArrayView(hits.texts.data() + begin, qsizetype(end - begin)));
        *out++ = QLatin1Char('\n');
        m_listingBytes += length;
        ++m_result.count;
    }
    // Cuts the room left over by entries that did not fit and by characters that take fewer UTF-16
    // units than UTF-8 bytes.
    listing.resize(out - listing.constData());
}

bool ListingCollector::collect(FileHits &hits, const std::string &path)
{
    if (hits.skipped == FileHits::Skip::unreadable)
        ++m_unreadable;
    else if (hits.skipped == FileHits::Skip::nameTooLong)
        ++m_nameTooLong;
    // Drops whatever came with a skipped file, so it adds nothing to the counts below.
    if (hits.skipped != FileHits::Skip::none)
        hits = FileHits{};
    const size_t take = m_shared.listingFull ? 0 : std::min(hits.entries.size(), m_limit - foundSoFar());
    size_t listed = 0;
    if (take)
        list(hits, path, take, listed);
    // What this file found beyond what was listed: counted up to the limit.
    const size_t unlisted = std::min(hits.entries.size() - listed + hits.leftOut, m_limit - foundSoFar());
    // With a limit of 100, 90 found and 15 entries here, 10 are tried; if 4 fit, the smaller of 11
    // and 6 is left out, and the total stops at 100.
    if (unlisted > 0) {
        m_shared.listingFull = true; // an entry of this file was left out, so every later one is
        m_result.leftOut += unlisted;
        ++m_result.leftOutFiles;
    }
    if (hits.tooCostly) {
        m_result.endedEarly = true;
        m_result.note = QStringLiteral(
            "Search stopped early: an expression needed too many steps to match a line. Only the matches found "
            "before that are listed; try a simpler expression.");
        return false;
    }
    if (hits.outOfTime) {
        m_result.endedEarly = true;
        // The same flag covers both endings, so the stop token decides the wording.
        m_result.note = m_stop.stop_requested()
                            ? QStringLiteral("Search stopped early: it was cancelled.")
                            : QStringLiteral("Search stopped early: it ran out of time. Only the matches found "
                                             "before that are listed; try a narrower expression.");
        return false;
    }
    return foundSoFar() < m_limit;
}

void ListingCollector::finish()
{
    QString &note = m_result.note;
    if (m_result.leftOut > 0) {
        const QString leftOut =
            QStringLiteral("The listing reached the size limit of one result: %1 more match(es) in %2 file(s) were "
                           "left out. Narrow the query, pass a smaller limit or search for a longer text.")
                .arg(m_result.leftOut)
                .arg(m_result.leftOutFiles);
        // What was left out is told ahead of the reason for an early end, and skipped files come
        // last.
        note = note.isEmpty() ? leftOut : leftOut + QLatin1Char('\n') + note;
    }
    if (const size_t skipped = m_unreadable + m_nameTooLong) {
        QStringList why;
        if (m_unreadable)
            why.append(QStringLiteral("unreadable"));
        if (m_nameTooLong)
            why.append(QStringLiteral("name too long"));
        const QString line = QStringLiteral("%1 %2 skipped: %3")
                                 .arg(skipped)
                                 .arg(skipped == 1 ? QStringLiteral("file") : QStringLiteral("files"),
                                      why.join(QStringLiteral(", ")));
        note = note.isEmpty() ? line : note + QLatin1Char('\n') + line;
    }
}

} // namespace tandro::grep
