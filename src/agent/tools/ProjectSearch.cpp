#define PCRE2_CODE_UNIT_WIDTH 8
#include "agent/tools/ProjectSearch.h"

#include "agent/tools/ProjectWalk.h"

#include <QFile>
#include <QStringDecoder>

#include <pcre2.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandro {

namespace {

using SteadyClock = std::chrono::steady_clock;

// One compiled expression. `wholeFile` says whether a search over the whole
// file finds a match whenever some line matches on its own, so that a file
// without any whole-file match can be skipped. That holds unless the
// expression looks around or anchors to the subject's ends.
struct Expression {
    pcre2_code *code = nullptr;
    bool wholeFile = false;
};

class Expressions {
public:
    explicit Expressions(const QStringList &patterns)
    {
        pcre2_compile_context *context = pcre2_compile_context_create(nullptr);
        pcre2_set_newline(context, PCRE2_NEWLINE_ANY);
        for (const QString &pattern : patterns) {
            if (pattern.isEmpty())
                continue; // an empty expression is refused, as a regular-expression object would
            const QByteArray utf8 = pattern.toUtf8();
            int error = 0;
            PCRE2_SIZE offset = 0;
            pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(utf8.constData()), size_t(utf8.size()),
                                             PCRE2_CASELESS | PCRE2_UTF | PCRE2_UCP | PCRE2_MULTILINE, &error,
                                             &offset, context);
            if (!code)
                continue;
            pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
            const bool unsafe = pattern.contains(QLatin1String("(?")) || pattern.contains(QLatin1String("\\A")) ||
                                pattern.contains(QLatin1String("\\z")) || pattern.contains(QLatin1String("\\Z")) ||
                                pattern.contains(QLatin1String("\\G")) || pattern.contains(QLatin1String("\\K")) ||
                                pattern.contains(QLatin1String("(*"));
            m_list.push_back({code, !unsafe});
        }
        pcre2_compile_context_free(context);
    }
    ~Expressions()
    {
        for (auto &e : m_list)
            pcre2_code_free(e.code);
    }
    Expressions(const Expressions &) = delete;
    Expressions &operator=(const Expressions &) = delete;

    const std::vector<Expression> &list() const { return m_list; }

private:
    std::vector<Expression> m_list;
};

// What one thread needs to match: its own match data, match context and JIT stack.
class Matcher {
public:
    Matcher(const Expressions &expressions, quint32 matchLimit)
    {
        m_context = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(m_context, matchLimit);
        pcre2_set_depth_limit(m_context, 100'000);
        m_stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
        if (m_stack)
            pcre2_jit_stack_assign(m_context, nullptr, m_stack);
        for (const auto &e : expressions.list())
            m_data.push_back(pcre2_match_data_create_from_pattern(e.code, nullptr));
    }
    ~Matcher()
    {
        for (auto *d : m_data)
            pcre2_match_data_free(d);
        if (m_stack)
            pcre2_jit_stack_free(m_stack);
        pcre2_match_context_free(m_context);
    }
    Matcher(const Matcher &) = delete;
    Matcher &operator=(const Matcher &) = delete;

    enum class Outcome { match, noMatch, tooCostly };

    Outcome match(const Expression &e, size_t index, const char *subject, size_t length, size_t offset = 0)
    {
        const int rc = pcre2_match(e.code, reinterpret_cast<PCRE2_SPTR>(subject), length, offset, PCRE2_NO_UTF_CHECK,
                                   m_data[index], m_context);
        if (rc >= 0)
            return Outcome::match;
        if (rc == PCRE2_ERROR_NOMATCH)
            return Outcome::noMatch;
        return Outcome::tooCostly; // match, depth or JIT stack limit
    }
    // Where the last successful match of expression `index` began.
    size_t matchStart(size_t index) const { return pcre2_get_ovector_pointer(m_data[index])[0]; }

private:
    pcre2_match_context *m_context = nullptr;
    pcre2_jit_stack *m_stack = nullptr;
    std::vector<pcre2_match_data *> m_data;
};

// A file's entries as UTF-8, each followed by a line feed, and where each ends.
// What one file, or one range of a big file, gave: each entry's line number
// (from 1 in the range) and its text after "<path>:<line>: ", the texts one
// after another.
struct FileHits {
    struct Entry {
        long long line;
        size_t end; // of its text in `texts`
    };
    std::string texts;
    std::vector<Entry> entries;
    // Entries found after the texts outgrew the listing's bound, or once the
    // listing was full: counted, never kept, since none of them can be listed.
    size_t leftOut = 0;
    long long lines = 0;  // the line breaks the range holds (it ends after one)
    bool skipped = false; // binary or not UTF-8: nothing of the file is listed
    bool tooCostly = false;
    bool outOfTime = false;
};

// A file read in bounded pieces, each ending just after a line feed (or at the
// end of the file), so that no line and no UTF-8 sequence is split between two
// pieces. The buffer belongs to the reading thread and is reused for every
// file; it grows only for a line longer than itself.
class ChunkedFile {
public:
    static constexpr size_t pieceBytes = size_t(1) << 20;

    explicit ChunkedFile(std::vector<char> &buffer) : m_buffer(buffer)
    {
        if (m_buffer.size() < pieceBytes)
            m_buffer.resize(pieceBytes);
    }
    ~ChunkedFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ChunkedFile(const ChunkedFile &) = delete;
    ChunkedFile &operator=(const ChunkedFile &) = delete;

    // Opens a regular file; a pipe or a device put in its place is never waited on.
    bool open(const std::string &path)
    {
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (m_fd < 0)
            return false;
        struct stat info {};
        if (fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode))
            return false;
        m_size = std::uint64_t(info.st_size);
        return true;
    }
    // The size when opened.
    std::uint64_t size() const { return m_size; }

    // Limits the reading to the lines that begin in [from, to): it starts at
    // the first line that begins at or after `from` and ends after the line
    // that holds the byte before `to`. False when no line begins there.
    bool limitTo(std::uint64_t from, std::uint64_t to)
    {
        std::uint64_t start = 0;
        if (from > 0) {
            // The line feed at or after from - 1 ends the line before.
            std::uint64_t at = from - 1;
            bool found = false;
            while (!found) {
                const ssize_t n = ::pread(m_fd, m_buffer.data(), m_buffer.size(), off_t(at));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    m_failed = n < 0;
                    return false;
                }
                if (const void *feed = std::memchr(m_buffer.data(), '\n', size_t(n))) {
                    start = at + std::uint64_t(static_cast<const char *>(feed) - m_buffer.data()) + 1;
                    found = true;
                } else {
                    at += std::uint64_t(n);
                }
            }
        }
        if (start >= to || ::lseek(m_fd, off_t(start), SEEK_SET) < 0)
            return false;
        m_offset = start;
        m_stopFrom = to;
        return true;
    }

    // The next piece; false at the end of the file (or of the range) or when a read fails.
    bool next(std::string_view &piece)
    {
        if (m_rangeDone)
            return false;
        if (m_start > 0) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_start, m_filled - m_start);
            m_filled -= m_start;
            m_offset += m_start;
            m_start = 0;
        }
        size_t searched = 0; // the bytes before this hold no line feed
        while (true) {
            while (!m_atEnd && m_filled < m_buffer.size()) {
                const ssize_t n = ::read(m_fd, m_buffer.data() + m_filled, m_buffer.size() - m_filled);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    m_failed = true;
                    return false;
                }
                if (n == 0)
                    m_atEnd = true;
                m_filled += size_t(n);
            }
            const char *data = m_buffer.data();
            const void *lastFeed = memrchr(data + searched, '\n', m_filled - searched);
            if (lastFeed) {
                m_start = size_t(static_cast<const char *>(lastFeed) - data) + 1;
            } else if (m_atEnd) {
                m_start = m_filled;
            } else {
                searched = m_filled;
                m_buffer.resize(m_buffer.size() * 2);
                continue;
            }
            // A range ends after the line that holds its last byte.
            if (m_stopFrom && m_offset + m_start >= *m_stopFrom) {
                const std::uint64_t last = *m_stopFrom - 1;
                const size_t from = last > m_offset ? size_t(last - m_offset) : 0;
                if (const void *feed = std::memchr(data + from, '\n', m_start - from))
                    m_start = size_t(static_cast<const char *>(feed) - data) + 1;
                m_rangeDone = true;
            }
            piece = std::string_view(data, m_start);
            return m_start > 0;
        }
    }

    bool failed() const { return m_failed; }

private:
    std::vector<char> &m_buffer;
    int m_fd = -1;
    size_t m_start = 0;  // where the unread rest of the buffer begins
    size_t m_filled = 0; // bytes held in the buffer
    std::uint64_t m_offset = 0; // the file offset of the buffer's first byte
    std::uint64_t m_size = 0;
    std::optional<std::uint64_t> m_stopFrom;
    bool m_rangeDone = false;
    bool m_atEnd = false;
    bool m_failed = false;
};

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

// The number of line feeds among the bytes.
size_t countLineFeeds(const char *p, const char *end)
{
    size_t count = 0;
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        const std::uint64_t feeds = word ^ (byteOnes * '\n'); // a zero byte for each line feed
        // The high bit of each byte that is not zero; then summed by the multiply.
        const std::uint64_t nonZero = (((feeds & byteLows) + byteLows) | feeds) & byteHighs;
        count += 8 - size_t(((nonZero >> 7) * byteOnes) >> 56);
        p += 8;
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

struct SearchShared {
    const Expressions &expressions;
    const ProjectGrepOptions &options;
    std::string root; // with a trailing "/"
    QString rootText; // without one
    SteadyClock::time_point deadline;
    std::stop_token stop;
    // Set once the listing is full: every file still searched is only counted.
    mutable std::atomic<bool> listingFull{false};

    bool shouldEnd() const { return stop.stop_requested() || SteadyClock::now() > deadline; }
    // Whether a file's further entries can no longer be listed.
    bool countOnly(const FileHits &hits) const
    {
        return listingFull.load(std::memory_order_relaxed) ||
               (options.listingLimitBytes > 0 && hits.texts.size() > size_t(options.listingLimitBytes));
    }
};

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
    if (size_t(end - begin) <= longLineBytes) {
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
        texts += " [line of ";
        texts += std::to_string(characters(begin, end));
        texts += " characters, ";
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
            break;
        line = p + breakLength;
    }
    return lineNumber + 1;
}

// Searches the lines of a file that begin in [from, to) (the whole file by
// default), numbering them from 1.
FileHits searchRange(const SearchShared &shared, Matcher &matcher, ChunkedFile &file, std::uint64_t from = 0,
                     std::uint64_t to = std::numeric_limits<std::uint64_t>::max())
{
    FileHits hits;
    if ((from > 0 || to < file.size()) && !file.limitTo(from, to))
        return hits;
    const size_t limit = size_t(shared.options.limit);
    std::vector<LineHit> found;
    std::string_view piece;
    long long line = 1;
    while (file.next(piece)) {
        if (shared.shouldEnd()) {
            hits.outOfTime = true;
            break;
        }
        // A file with a NUL byte is binary (as ripgrep takes it) and one that
        // is not UTF-8 is not text: either is skipped whole.
        const PieceKind kind = classifyPiece(piece);
        if (!kind.text) {
            FileHits skipped;
            skipped.skipped = true;
            return skipped;
        }
        found.clear();
        const size_t wanted = limit - hits.entries.size() - hits.leftOut;
        line = searchPiece(shared, matcher, piece, kind.plain, line, wanted, found, hits);
        if (found.size() > wanted)
            found.resize(wanted);
        // Past the listing's bound the search goes on to count what is left
        // out, and keeps nothing more: the memory stays bounded.
        for (const LineHit &hit : found) {
            if (shared.countOnly(hits))
                ++hits.leftOut;
            else
                appendEntry(hits, hit);
        }
        if (hits.tooCostly || hits.outOfTime || hits.entries.size() + hits.leftOut >= limit)
            break;
    }
    if (file.failed()) {
        FileHits unread;
        unread.skipped = true;
        return unread;
    }
    hits.lines = line - 1;
    return hits;
}

// One big file being searched in ranges.
struct SplitFile {
    size_t index; // in the walk
    std::string path;
    std::vector<std::optional<FileHits>> parts;
    size_t done = 0;
    std::mutex mutex;
};

// The ranges' hits as one file's: numbers continued from range to range, the
// file skipped when any range is, cut at the first range that stopped early
// and at the limit. Once the joined texts outgrow `bound` (0: none), later
// ranges' entries are only counted.
FileHits joinRanges(std::vector<std::optional<FileHits>> &parts, size_t limit, size_t bound)
{
    FileHits joined;
    long long lineOffset = 0;
    for (auto &part : parts) {
        if (part->skipped) {
            FileHits skipped;
            skipped.skipped = true;
            return skipped;
        }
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

} // namespace

QStringList searchPatterns(const QString &query)
{
    QStringList patterns;
    for (const QString &piece : query.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        qsizetype from = 0;
        qsizetype to = piece.size();
        while (from < to && (piece[from] == QLatin1Char(' ') || piece[from] == QLatin1Char('\t')))
            ++from;
        while (to > from && (piece[to - 1] == QLatin1Char(' ') || piece[to - 1] == QLatin1Char('\t')))
            --to;
        patterns.append(piece.mid(from, to - from));
    }
    return patterns;
}

ProjectGrepResult grepProject(const QString &projectPath, const QStringList &patterns, const ProjectGrepOptions &options,
                              std::stop_token stop)
{
    ProjectGrepResult result;
    const Expressions expressions(patterns);
    if (expressions.list().empty() || options.limit < 1)
        return result;
    const std::vector<std::string> files = walkProject(projectPath, WalkRules::grep);
    if (files.empty())
        return result;

    SearchShared shared{expressions, options, {}, projectRootText(projectPath),
                        SteadyClock::now() + options.timeBudget, stop};
    shared.root = QFile::encodeName(shared.rootText).toStdString();
    if (shared.root.empty() || shared.root.back() != '/')
        shared.root.push_back('/');

    // Workers take files in order and leave each file's hits in its slot; this
    // thread collects the results in order and stops the workers once it has
    // enough, so the outcome does not depend on the threads. A big file is
    // cut into ranges that idle workers take up before the next file.
    const size_t count = files.size();
    const size_t limit = size_t(options.limit);
    std::vector<std::optional<FileHits>> results(count);
    std::atomic<size_t> next{0};
    std::atomic<bool> halt{false};
    // The listing is built as the text it is returned as, never held twice.
    QString &listing = result.listing;
    size_t listingBytes = 0; // its UTF-8 size
    QStringDecoder toUtf16(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    std::mutex mutex;
    std::condition_variable ready;

    std::deque<std::pair<std::shared_ptr<SplitFile>, size_t>> ranges;
    size_t splitsInFlight = 0; // both guarded by rangesMutex
    std::mutex rangesMutex;
    std::condition_variable rangesChanged;

    const int available = int(std::max(1u, std::thread::hardware_concurrency()));
    const int threadCount = std::clamp(options.threads > 0 ? options.threads : available, 1, 16);

    auto publish = [&](size_t index, FileHits hits) {
        {
            std::lock_guard lock(mutex);
            results[index] = std::move(hits);
        }
        ready.notify_all();
    };
    auto finishRange = [&](const std::shared_ptr<SplitFile> &split, size_t part, FileHits hits) {
        bool complete = false;
        {
            std::lock_guard lock(split->mutex);
            split->parts[part] = std::move(hits);
            complete = ++split->done == split->parts.size();
        }
        if (!complete)
            return;
        publish(split->index, joinRanges(split->parts, limit, size_t(std::max<qsizetype>(options.listingLimitBytes, 0))));
        {
            std::lock_guard lock(rangesMutex);
            --splitsInFlight;
        }
        rangesChanged.notify_all();
    };
    const std::uint64_t rangeBytes = std::max<std::uint64_t>(options.rangeBytes, 1);
    auto searchPart = [&](Matcher &matcher, std::vector<char> &buffer, const std::shared_ptr<SplitFile> &split,
                          size_t part) {
        FileHits hits;
        ChunkedFile file(buffer);
        if (shared.shouldEnd())
            hits.outOfTime = true;
        else if (!file.open(split->path))
            hits.skipped = true;
        else
            hits = searchRange(shared, matcher, file, part * rangeBytes, (part + 1) * rangeBytes);
        finishRange(split, part, std::move(hits));
    };

    auto worker = [&] {
        Matcher matcher(expressions, options.matchLimit);
        std::vector<char> buffer;
        while (!halt.load(std::memory_order_relaxed)) {
            std::optional<std::pair<std::shared_ptr<SplitFile>, size_t>> range;
            {
                std::unique_lock lock(rangesMutex);
                if (next.load() >= count) {
                    // No file left to start: help with the ranges until none can come.
                    rangesChanged.wait(lock, [&] { return !ranges.empty() || splitsInFlight == 0 || halt.load(); });
                    if (ranges.empty())
                        break;
                }
                if (!ranges.empty()) {
                    range = std::move(ranges.front());
                    ranges.pop_front();
                }
            }
            if (range) {
                searchPart(matcher, buffer, range->first, range->second);
                continue;
            }
            const size_t index = next.fetch_add(1);
            if (index >= count)
                continue;
            if (shared.shouldEnd()) {
                FileHits hits;
                hits.outOfTime = true;
                publish(index, std::move(hits));
                continue;
            }
            ChunkedFile file(buffer);
            if (!file.open(shared.root + files[index])) {
                publish(index, {});
                continue;
            }
            if (threadCount > 1 && file.size() > 2 * rangeBytes) {
                auto split = std::make_shared<SplitFile>();
                split->index = index;
                split->path = shared.root + files[index];
                split->parts.resize(size_t((file.size() + rangeBytes - 1) / rangeBytes));
                {
                    std::lock_guard lock(rangesMutex);
                    ++splitsInFlight;
                    for (size_t part = 1; part < split->parts.size(); ++part)
                        ranges.emplace_back(split, part);
                }
                rangesChanged.notify_all();
                finishRange(split, 0, searchRange(shared, matcher, file, 0, rangeBytes));
                continue;
            }
            publish(index, searchRange(shared, matcher, file));
        }
    };

    std::vector<std::thread> threads;
    threads.reserve(size_t(threadCount));
    for (int i = 0; i < threadCount; ++i)
        threads.emplace_back(worker);

    // Entries found so far, listed or left out; the search ends at the limit.
    const auto foundSoFar = [&] { return size_t(result.count) + result.leftOut; };
    for (size_t index = 0; index < count; ++index) {
        FileHits hits;
        {
            std::unique_lock lock(mutex);
            ready.wait(lock, [&] { return results[index].has_value(); });
            hits = std::move(*results[index]);
            results[index].reset();
        }
        if (hits.skipped)
            hits = FileHits{};
        const std::string prefix = shared.root + files[index] + ":";
        const size_t take = shared.listingFull ? 0 : std::min(hits.entries.size(), limit - foundSoFar());
        size_t listed = 0;
        // Room for the file's entries at once (UTF-16 units are at most the
        // UTF-8 bytes), decoded straight into place; the rest is cut after.
        if (take) {
            const qsizetype start = listing.size();
            size_t digits = 0;
            for (size_t i = 0; i < take; ++i)
                for (long long line = hits.entries[i].line; line > 0; line /= 10)
                    ++digits;
            const qsizetype needed = start + qsizetype(hits.entries[take - 1].end + digits + take * (prefix.size() + 3));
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
                if (options.listingLimitBytes > 0 && listingBytes + length > size_t(options.listingLimitBytes)) {
                    // Full: the files still searched are only counted from now on.
                    shared.listingFull = true;
                    break;
                }
                out = toUtf16.appendToBuffer(out, QByteArrayView(prefix.data(), qsizetype(prefix.size())));
                for (const char *digit = number; digit < written.ptr; ++digit)
                    *out++ = QLatin1Char(*digit);
                *out++ = QLatin1Char(':');
                *out++ = QLatin1Char(' ');
                out = toUtf16.appendToBuffer(out, QByteArrayView(hits.texts.data() + begin, qsizetype(end - begin)));
                *out++ = QLatin1Char('\n');
                listingBytes += length;
                ++result.count;
            }
            listing.resize(out - listing.constData());
        }
        // What this file found beyond what was listed: counted up to the limit.
        const size_t unlisted = std::min(hits.entries.size() - listed + hits.leftOut, limit - foundSoFar());
        if (unlisted > 0) {
            shared.listingFull = true; // an entry of this file was left out, so every later one is
            result.leftOut += unlisted;
            ++result.leftOutFiles;
        }
        if (hits.tooCostly) {
            result.endedEarly = true;
            result.note = QStringLiteral(
                "Search stopped early: an expression needed too many steps to match a line. Only the matches found "
                "before that are listed; try a simpler expression.");
            break;
        }
        if (hits.outOfTime) {
            result.endedEarly = true;
            result.note = stop.stop_requested()
                              ? QStringLiteral("Search stopped early: it was cancelled.")
                              : QStringLiteral("Search stopped early: it ran out of time. Only the matches found "
                                               "before that are listed; try a narrower expression.");
            break;
        }
        if (foundSoFar() >= limit)
            break;
    }
    if (result.leftOut > 0) {
        const QString leftOut =
            QStringLiteral("The listing reached the size limit of one result: %1 more match(es) in %2 file(s) were "
                           "left out. Narrow the query, pass a smaller limit or search for a longer text.")
                .arg(result.leftOut)
                .arg(result.leftOutFiles);
        result.note = result.note.isEmpty() ? leftOut : leftOut + QLatin1Char('\n') + result.note;
    }
    {
        std::lock_guard lock(rangesMutex);
        halt = true;
    }
    rangesChanged.notify_all();
    for (auto &t : threads)
        t.join();
    return result;
}

} // namespace tandro
