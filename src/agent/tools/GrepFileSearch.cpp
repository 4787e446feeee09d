// Searching one file or range: line breaks of every kind, binary detection, matches as listing entries.
#include "agent/tools/GrepFileSearch.h"

#include "agent/tools/ProjectWalk.h"
#include "base/Utf8.h"

#include <algorithm>
#include <cstring>

namespace tandro::grep {

namespace {

// The length of the line break at p (0 when none): LF, CR, CR LF, VT, FF, NEL, LS, PS.
size_t lineBreakAt(const char *p, const char *end)
{
    const auto c = static_cast<unsigned char>(*p);
    switch (c) {
    case '\n':
    case '\v':
    case '\f':
        return 1;
    case '\r':
        return (p + 1 < end && p[1] == '\n') ? 2 : 1;
    case 0xC2:
        return (p + 1 < end && static_cast<unsigned char>(p[1]) == 0x85) ? 2 : 0;
    case 0xE2:
        return (p + 2 < end && static_cast<unsigned char>(p[1]) == 0x80 &&
                (static_cast<unsigned char>(p[2]) == 0xA8 || static_cast<unsigned char>(p[2]) == 0xA9))
                   ? 3
                   : 0;
    default:
        return 0;
    }
}

bool mayBreakLine(unsigned char c)
{
    return c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0xC2 || c == 0xE2;
}

// Whether eight bytes may hold a line break: a byte below 0x0E or at least 0x80.
bool wordMayBreakLine(std::uint64_t word)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    return (((word - ones * 0x0E) & ~word) | word) & highs;
}

// The first byte at or after p that may start a line break, or end.
const char *nextBreakCandidate(const char *p, const char *end)
{
    while (true) {
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (wordMayBreakLine(word))
                break;
            p += 8;
        }
        const char *stop = std::min(end, p + 8);
        for (; p < stop; ++p) {
            if (mayBreakLine(static_cast<unsigned char>(*p)))
                return p;
        }
        if (p == end)
            return end;
    }
}

constexpr std::uint64_t byteOnes = 0x0101010101010101ULL;
constexpr std::uint64_t byteHighs = 0x8080808080808080ULL;
constexpr std::uint64_t byteLows = 0x7F7F7F7F7F7F7F7FULL;

// Sixteen bytes at once, as the compiler's vector extension gives them (SSE2
// or NEON; plain code where neither is there).
using Bytes16 = unsigned char __attribute__((vector_size(16)));

Bytes16 load16(const char *p)
{
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The number of line feeds among the bytes.
size_t countLineFeeds(const char *p, const char *end)
{
    size_t count = 0;
    while (end - p >= 16) {
        // Each lane counts its line feeds up to 255 times, then they are summed.
        Bytes16 lanes{};
        const size_t blocks = std::min<size_t>(size_t(end - p) / 16, 255);
        for (size_t i = 0; i < blocks; ++i, p += 16)
            lanes -= reinterpret_cast<Bytes16>(load16(p) == '\n'); // a match is all ones: -1
        for (int lane = 0; lane < 16; ++lane)
            count += lanes[lane];
    }
    for (; p < end; ++p)
        count += *p == '\n';
    return count;
}

// What one piece of a file is, read in one pass.
struct PieceKind {
    bool text = true;  // no NUL byte and valid UTF-8
    bool plain = true; // lines break only at line feeds: ASCII without CR, VT or FF
};

PieceKind classifyPiece(std::string_view piece)
{
    const char *p = piece.data();
    const char *end = p + piece.size();
    PieceKind kind;
    // 64 bytes a step while they are ASCII: a byte with its high bit set ends
    // the fast part (the rest is checked below, eight bytes at a time), a NUL
    // makes the piece binary, VT, FF or CR make its lines break elsewhere.
    while (end - p >= 64) {
        Bytes16 flags{};
        for (int at = 0; at < 64; at += 16) {
            const Bytes16 v = load16(p + at);
            flags |= (v & 0x80) | (reinterpret_cast<Bytes16>(v == 0) & 1) |
                     (reinterpret_cast<Bytes16>(Bytes16(v - 0x0B) < 3) & 2);
        }
        std::uint64_t halves[2];
        std::memcpy(halves, &flags, sizeof halves);
        const std::uint64_t any = halves[0] | halves[1];
        if (any & byteHighs)
            break;
        if (any & byteOnes)
            return {false, false};
        if (any)
            kind.plain = false;
        p += 64;
    }
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if (word & byteHighs)
            break; // not ASCII: the rest is checked below
        if ((word - byteOnes) & ~word & byteHighs)
            return {false, false}; // a NUL
        // A byte from VT (0x0B) to CR (0x0D).
        const std::uint64_t low = word & byteLows;
        if ((byteOnes * (127 + 0x0E) - low) & ~word & (low + byteOnes * (127 - 0x0A)) & byteHighs)
            kind.plain = false;
        p += 8;
    }
    const std::string_view rest(p, size_t(end - p));
    if (std::memchr(rest.data(), 0, rest.size()) || !isValidUtf8(rest))
        return {false, false};
    for (const char c : rest) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || (u >= 0x0B && u <= 0x0D))
            kind.plain = false;
    }
    return kind;
}

// Walks the lines of a text forward: which line holds a byte offset, and where
// it ends. A plain text (lines end only at line feeds) is walked a word at a time.
class LineCursor {
public:
    LineCursor(const char *data, const char *end, long long firstLine, bool plain)
        : m_end(end), m_scan(data), m_lineStart(data), m_line(firstLine), m_plain(plain)
    {
    }

    // Moves to the line that holds `pos` (a break counts as the end of its line).
    void advanceTo(const char *pos)
    {
        if (m_plain) {
            if (pos <= m_scan)
                return;
            const size_t feeds = countLineFeeds(m_scan, pos);
            if (feeds) {
                m_line += static_cast<long long>(feeds);
                m_lineStart = static_cast<const char *>(memrchr(m_scan, '\n', size_t(pos - m_scan))) + 1;
            }
            m_scan = pos;
            return;
        }
        while (m_scan < pos) {
            m_scan = nextBreakCandidate(m_scan, pos);
            if (m_scan >= pos)
                break;
            const size_t length = lineBreakAt(m_scan, m_end);
            if (!length) {
                ++m_scan;
            } else if (m_scan + length <= pos) {
                m_scan += length;
                m_lineStart = m_scan;
                ++m_line;
            } else {
                break; // pos lies inside this line's break
            }
        }
    }
    long long line() const { return m_line; }
    const char *lineStart() const { return m_lineStart; }
    // The end of the current line (its break, or the end of the text).
    const char *lineEnd()
    {
        if (m_plain) {
            const void *feed = std::memchr(m_scan, '\n', size_t(m_end - m_scan));
            return feed ? static_cast<const char *>(feed) : m_end;
        }
        const char *p = m_scan;
        while (true) {
            p = nextBreakCandidate(p, m_end);
            if (p == m_end || lineBreakAt(p, m_end))
                return p;
            ++p;
        }
    }
    // The start of the line after the current one (the end of the text when none).
    const char *nextLineStart()
    {
        const char *end = lineEnd();
        return end < m_end ? end + lineBreakAt(end, m_end) : m_end;
    }

private:
    const char *m_end;
    const char *m_scan;
    const char *m_lineStart;
    long long m_line;
    bool m_plain;
};

struct LineHit {
    long long line;
    size_t expression;
    const char *start;
    const char *end;
    const char *matchStart;
    // Whether the line goes on beyond the piece it was found in: a window of
    // a line longer than any piece.
    bool window = false;
    bool operator<(const LineHit &other) const
    {
        return line != other.line ? line < other.line : expression < other.expression;
    }
};

// A line longer than this many bytes is listed as the part around its match.
constexpr size_t longLineBytes = 2000;

const char *backToCharacterStart(const char *p, const char *begin)
{
    while (p > begin && (static_cast<unsigned char>(*p) & 0xC0) == 0x80)
        --p;
    return p;
}

void appendEntry(FileHits &hits, const LineHit &hit)
{
    const char *begin = hit.start;
    const char *end = hit.end;
    while (begin < end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    std::string &texts = hits.texts;
    if (size_t(end - begin) <= longLineBytes && !hit.window) {
        texts.append(begin, end);
    } else {
        // A quarter of the shown part before the match, the rest from it on,
        // cut at character boundaries.
        const char *match = std::clamp(hit.matchStart, begin, end);
        const char *from = backToCharacterStart(std::max(begin, match - std::ptrdiff_t(longLineBytes / 4)), begin);
        const char *to = backToCharacterStart(std::min(end, from + std::ptrdiff_t(longLineBytes)), begin);
        const auto characters = [](const char *a, const char *b) {
            return std::count_if(a, b, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
        };
        if (from != begin)
            texts += "…";
        texts.append(from, to);
        if (to != end)
            texts += "…";
        if (hit.window) {
            texts += " [part of a line longer than ";
            texts += std::to_string(ChunkedFile::longestPieceBytes >> 20);
            texts += " MB, ";
        } else {
            texts += " [line of ";
            texts += std::to_string(characters(begin, end));
            texts += " characters, ";
        }
        texts += std::to_string(characters(from, to));
        texts += " shown around the match]";
    }
    hits.entries.push_back({hit.line, texts.size()});
}

// Searches one piece of whole lines whose first line has the number
// `firstLine`, for at most `wanted` entries; returns the number of the line
// that follows the piece.
long long searchPiece(const SearchShared &shared, Matcher &matcher, std::string_view piece, bool plain, long long firstLine,
                size_t wanted, std::vector<LineHit> &found, FileHits &hits)
{
    const auto &list = shared.expressions.list();
    const char *data = piece.data();
    const char *end = data + piece.size();

    const bool wholeFile = std::all_of(list.begin(), list.end(), [](const Expression &e) { return e.wholeFile; });
    if (wholeFile) {
        // Search the whole text and check each line where a match begins on
        // its own; lines without a match are never looked at.
        for (size_t i = 0; i < list.size(); ++i) {
            LineCursor cursor(data, end, firstLine, plain);
            size_t offset = 0;
            size_t perExpression = 0;
            size_t steps = 0;
            while (offset < piece.size() && perExpression < wanted) {
                if ((++steps & 0x3FF) == 0 && shared.shouldEnd()) {
                    hits.outOfTime = true;
                    break;
                }
                const auto outcome = matcher.match(list[i], i, data, piece.size(), offset);
                if (outcome == Matcher::Outcome::noMatch)
                    break;
                if (outcome == Matcher::Outcome::tooCostly) {
                    hits.tooCostly = true;
                    break;
                }
                cursor.advanceTo(data + matcher.matchStart(i));
                const char *lineStart = cursor.lineStart();
                const char *lineEnd = cursor.lineEnd();
                const auto own = matcher.match(list[i], i, lineStart, size_t(lineEnd - lineStart));
                if (own == Matcher::Outcome::tooCostly) {
                    hits.tooCostly = true;
                    break;
                }
                if (own == Matcher::Outcome::match) {
                    found.push_back({cursor.line(), i, lineStart, lineEnd, lineStart + matcher.matchStart(i)});
                    ++perExpression;
                }
                offset = size_t(cursor.nextLineStart() - data);
            }
            if (hits.tooCostly || hits.outOfTime)
                break;
        }
        std::sort(found.begin(), found.end());
        // The search of this file ends here.
        if (hits.tooCostly || hits.outOfTime || found.size() >= wanted)
            return firstLine;
        // Lines after the piece: count its breaks (a piece ends after a line
        // feed, or at the end of the file where the count is not used).
        LineCursor counter(data, end, firstLine, plain);
        counter.advanceTo(end);
        return counter.line();
    }

    long long lineNumber = firstLine - 1;
    const char *line = data;
    size_t lines = 0;
    while (line < end && found.size() < wanted && !hits.tooCostly) {
        const char *p = line;
        size_t breakLength = 0;
        if (plain) {
            const void *feed = std::memchr(p, '\n', size_t(end - p));
            p = feed ? static_cast<const char *>(feed) : end;
            breakLength = p < end ? 1 : 0;
        } else {
            while ((p = nextBreakCandidate(p, end)) < end && !(breakLength = lineBreakAt(p, end)))
                ++p;
        }
        ++lineNumber;
        for (size_t i = 0; i < list.size(); ++i) {
            const auto outcome = matcher.match(list[i], i, line, size_t(p - line));
            if (outcome == Matcher::Outcome::tooCostly) {
                hits.tooCostly = true;
                break;
            }
            if (outcome == Matcher::Outcome::match)
                found.push_back({lineNumber, i, line, p, line + matcher.matchStart(i)});
        }
        if ((++lines & 0xFFF) == 0 && shared.shouldEnd())
            hits.outOfTime = true;
        if (hits.outOfTime || p == end)
            return breakLength ? lineNumber + 1 : lineNumber;
        line = p + breakLength;
    }
    return lineNumber + 1;
}

} // namespace

FileHits::Skip skipOfUnopened(const ChunkedFile &file)
{
    switch (file.openError()) {
    case 0:
    case ENOENT:
        return FileHits::Skip::quietly;
    case ENAMETOOLONG:
        return FileHits::Skip::nameTooLong;
    default:
        return FileHits::Skip::unreadable;
    }
}

FileHits searchRange(const SearchShared &shared, Matcher &matcher, ChunkedFile &file, std::uint64_t from,
                     std::uint64_t to)
{
    FileHits hits;
    const auto skippedAs = [](FileHits::Skip why) {
        FileHits skipped;
        skipped.skipped = why;
        return skipped;
    };
    if ((from > 0 || to < file.size()) && !file.limitTo(from, to))
        return file.binary() ? skippedAs(FileHits::Skip::quietly)
               : file.failed() ? skippedAs(FileHits::Skip::unreadable)
                               : hits;
    const size_t limit = size_t(shared.options.limit);
    std::vector<LineHit> found;
    std::string_view piece;
    long long line = 1;
    // The expressions that already listed the line a window of which was
    // searched last: a line longer than a window is listed once, not once a window.
    std::vector<char> listedOnLongLine(shared.expressions.list().size());
    while (file.next(piece)) {
        if (shared.shouldEnd()) {
            hits.outOfTime = true;
            break;
        }
        // A file with a NUL byte is binary (as ripgrep takes it) and one that
        // is not UTF-8 is not text: either is skipped whole.
        const PieceKind kind = classifyPiece(piece);
        if (!kind.text)
            return skippedAs(FileHits::Skip::quietly);
        found.clear();
        const size_t wanted = limit - hits.entries.size() - hits.leftOut;
        const long long firstLine = line;
        // A line that goes on from the last window gives at most one hit per
        // expression that already listed it, dropped below: the piece is
        // searched for that many more, so that a dropped hit takes no place of
        // a later line's (the search ends early only with `wanted` to keep).
        const size_t relisted =
            file.startsInLine() ? size_t(std::count(listedOnLongLine.begin(), listedOnLongLine.end(), 1)) : 0;
        line = searchPiece(shared, matcher, piece, kind.plain, line, wanted + relisted, found, hits);
        if (relisted)
            found.erase(std::remove_if(found.begin(), found.end(),
                                       [&](const LineHit &hit) {
                                           return hit.line == firstLine && listedOnLongLine[hit.expression];
                                       }),
                        found.end());
        if (found.size() > wanted)
            found.resize(wanted);
        // Past the listing's bound the search goes on to count what is left
        // out, and keeps nothing more: the memory stays bounded.
        const char *pieceEnd = piece.data() + piece.size();
        for (LineHit &hit : found) {
            const bool continued = file.startsInLine() && hit.line == firstLine;
            hit.window = continued || (file.endsInLine() && hit.end == pieceEnd);
            if (shared.countOnly(hits))
                ++hits.leftOut;
            else
                appendEntry(hits, hit);
        }
        if (!file.startsInLine() || line != firstLine)
            std::fill(listedOnLongLine.begin(), listedOnLongLine.end(), 0);
        if (file.endsInLine())
            for (const LineHit &hit : found)
                if (hit.line == line)
                    listedOnLongLine[hit.expression] = 1;
        if (hits.tooCostly || hits.outOfTime || hits.entries.size() + hits.leftOut >= limit)
            break;
    }
    if (file.failed())
        return skippedAs(FileHits::Skip::unreadable);
    hits.lines = line - 1;
    return hits;
}

FileHits joinRanges(std::vector<std::optional<FileHits>> &parts, size_t limit, size_t bound)
{
    FileHits joined;
    long long lineOffset = 0;
    // A file skipped by any range is skipped whole, for the gravest reason
    // found (a range may skip only because another found the file binary).
    FileHits::Skip skip = FileHits::Skip::none;
    for (const auto &part : parts)
        skip = std::max(skip, part->skipped);
    if (skip != FileHits::Skip::none) {
        FileHits skipped;
        skipped.skipped = skip;
        return skipped;
    }
    // At most what is kept: the ranges up to the first that passes the bound.
    size_t total = 0;
    for (const auto &part : parts) {
        if (bound > 0 && total > bound)
            break;
        total += part->texts.size();
    }
    joined.texts.reserve(total);
    for (auto &part : parts) {
        const size_t base = joined.texts.size();
        const size_t room = limit - joined.entries.size() - joined.leftOut;
        const size_t take = std::min(part->entries.size(), room);
        if (bound > 0 && joined.texts.size() > bound) {
            joined.leftOut += take;
        } else {
            if (take)
                joined.texts.append(part->texts, 0, part->entries[take - 1].end);
            for (size_t i = 0; i < take; ++i)
                joined.entries.push_back({part->entries[i].line + lineOffset, part->entries[i].end + base});
        }
        joined.leftOut += std::min(part->leftOut, room - take);
        part->texts = std::string(); // held once, not twice
        part->entries = {};
        lineOffset += part->lines;
        joined.lines = lineOffset;
        if (part->tooCostly || part->outOfTime) {
            joined.tooCostly = part->tooCostly;
            joined.outOfTime = part->outOfTime;
            break;
        }
        if (joined.entries.size() + joined.leftOut >= limit)
            break;
    }
    return joined;
}

} // namespace tandro::grep
