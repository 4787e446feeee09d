// The project search's work on one file: compiled expressions, bounded reads and the search itself.
#pragma once

// The pieces of the project search that work on one file: the compiled
// expressions and a thread's matcher, a file read in bounded pieces through
// the project's descriptor, and the search of a file or of one range of a big
// file. `grepProject` (ProjectSearch.h) runs them over the project's files.
#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include "agent/tools/ProjectSearch.h"
#include "base/ProjectRoot.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <pcre2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandro::grep {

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
    // Why nothing of the file is listed: `quietly` for a file that is binary,
    // not UTF-8, gone or no longer a regular file (left out without a word, as
    // search tools do); the others are told in the search's note.
    enum class Skip { none, quietly, unreadable, nameTooLong };
    Skip skipped = Skip::none;
    bool tooCostly = false;
    bool outOfTime = false;

    // Nothing of a file, for the reason given.
    static FileHits skippedAs(Skip why)
    {
        FileHits hits;
        hits.skipped = why;
        return hits;
    }
};

// A file read in bounded pieces, each ending just after a line feed (or at the
// end of the file), so that no line and no UTF-8 sequence is split between two
// pieces. The buffer belongs to the reading thread and is reused for every
// file; it grows for a line longer than itself, up to `longestPieceBytes`: a
// longer line is handed on in windows of that size, each cut after a whole
// character (`endsInLine`, `startsInLine`), so no file, however it is made,
// makes the search hold more.
class ChunkedFile {
public:
    static constexpr size_t pieceBytes = size_t(1) << 20;
    static constexpr size_t longestPieceBytes = size_t(4) << 20;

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

    // Opens a regular file of the project (its path relative to it) through
    // the project's descriptor; a pipe or a device put in its place is never
    // waited on. On failure, `openError` tells why (0 for a file that is not
    // regular).
    bool open(const ProjectRoot &root, const std::string &relative)
    {
        ProjectFd opened = root.openFile(relative, O_RDONLY | O_NONBLOCK);
        m_openError = opened.error;
        m_fd = opened.fd.release();
        return opened.error == 0 && checkOpened();
    }
    // Opens a file the walk met below the descriptor of its folder (the
    // name's last component only, never following a link), or through the
    // project's descriptor when the walk gave none.
    bool open(const ProjectRoot &root, const std::string &relative, size_t nameAt, const UniqueFd *folder)
    {
        if (!folder)
            return open(root, relative);
        if (ProjectRoot::hasStepHook())
            ProjectRoot::runStepHook("open", QFile::decodeName(QByteArray::fromStdString(relative)));
        m_fd = ::openat(folder->get(), relative.c_str() + nameAt,
                        O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        m_openError = m_fd < 0 ? errno : 0;
        return checkOpened();
    }

private:
    bool checkOpened()
    {
        if (m_fd < 0)
            return false;
        struct stat info {};
        if (fstat(m_fd, &info) != 0) {
            m_openError = errno;
            return false;
        }
        if (!S_ISREG(info.st_mode))
            return false;
        m_size = std::uint64_t(info.st_size);
        return true;
    }

public:
    // The size when opened.
    std::uint64_t size() const { return m_size; }
    int openError() const { return m_openError; }

    // Whether the file's first piece holds a NUL byte: binary, as a search
    // tool takes it, and so never worth cutting into ranges.
    bool startsBinary()
    {
        ssize_t n;
        do
            n = ::pread(m_fd, m_buffer.data(), pieceBytes, 0);
        while (n < 0 && errno == EINTR);
        return n > 0 && std::memchr(m_buffer.data(), 0, size_t(n));
    }

    // Limits the reading to the lines that begin in [from, to): it starts at
    // the first line that begins at or after `from` and ends after the line
    // that holds the byte before `to`. False when no line begins there, or
    // when the bytes before the first line hold a NUL (`binary`).
    bool limitTo(std::uint64_t from, std::uint64_t to)
    {
        std::uint64_t start = 0;
        if (from > 0) {
            // The line feed at or after from - 1 ends the line before; one
            // past `to` means no line begins in the range.
            std::uint64_t at = from - 1;
            bool found = false;
            while (!found) {
                if (at >= to)
                    return false;
                const size_t wanted = size_t(std::min<std::uint64_t>(m_buffer.size(), to - at));
                const ssize_t n = ::pread(m_fd, m_buffer.data(), wanted, off_t(at));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    m_failed = n < 0;
                    return false;
                }
                const void *feed = std::memchr(m_buffer.data(), '\n', size_t(n));
                const size_t before = feed ? size_t(static_cast<const char *>(feed) - m_buffer.data()) : size_t(n);
                if (std::memchr(m_buffer.data(), 0, before)) {
                    m_binary = true;
                    return false;
                }
                if (feed) {
                    start = at + before + 1;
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
        m_startsInLine = m_endsInLine;
        m_endsInLine = false;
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
                // A whole file read up to the size it had when opened is
                // taken as read, without one more read to see its end.
                if (!m_stopFrom && m_size > 0 && m_offset + m_filled == m_size)
                    m_atEnd = true;
            }
            const char *data = m_buffer.data();
            const void *lastFeed = memrchr(data + searched, '\n', m_filled - searched);
            if (lastFeed) {
                m_start = size_t(static_cast<const char *>(lastFeed) - data) + 1;
            } else if (m_atEnd) {
                m_start = m_filled;
            } else if (m_buffer.size() < longestPieceBytes) {
                searched = m_filled;
                m_buffer.resize(std::min(m_buffer.size() * 2, longestPieceBytes));
                continue;
            } else {
                // A window of a line longer than the buffer, cut after its
                // last whole character (a stray continuation byte is left to
                // the UTF-8 check).
                m_start = m_filled;
                for (size_t back = 1; back <= 4 && back < m_filled; ++back) {
                    const auto byte = static_cast<unsigned char>(data[m_filled - back]);
                    if ((byte & 0xC0) != 0x80) {
                        const size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
                        if (length > back)
                            m_start = m_filled - back;
                        break;
                    }
                }
                m_endsInLine = true;
            }
            // A range ends after the line that holds its last byte.
            if (m_stopFrom && m_offset + m_start >= *m_stopFrom) {
                const std::uint64_t last = *m_stopFrom - 1;
                const size_t from = last > m_offset ? size_t(last - m_offset) : 0;
                if (const void *feed = std::memchr(data + from, '\n', m_start - from)) {
                    m_start = size_t(static_cast<const char *>(feed) - data) + 1;
                    m_endsInLine = false;
                    m_rangeDone = true;
                } else if (!m_endsInLine) {
                    m_rangeDone = true;
                }
            }
            piece = std::string_view(data, m_start);
            return m_start > 0;
        }
    }

    bool failed() const { return m_failed; }
    bool binary() const { return m_binary; }
    // Whether the last piece ends inside a line that the next piece goes on
    // with, and whether it began inside one.
    bool endsInLine() const { return m_endsInLine; }
    bool startsInLine() const { return m_startsInLine; }

private:
    std::vector<char> &m_buffer;
    int m_fd = -1;
    int m_openError = 0;
    size_t m_start = 0;  // where the unread rest of the buffer begins
    size_t m_filled = 0; // bytes held in the buffer
    std::uint64_t m_offset = 0; // the file offset of the buffer's first byte
    std::uint64_t m_size = 0;
    std::optional<std::uint64_t> m_stopFrom;
    bool m_rangeDone = false;
    bool m_atEnd = false;
    bool m_failed = false;
    bool m_binary = false;
    bool m_endsInLine = false;
    bool m_startsInLine = false;
};

struct SearchShared {
    const Expressions &expressions;
    const ProjectGrepOptions &options;
    const ProjectRoot &project;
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

// Why a file of the walk could not be opened for the search: gone since the
// walk (not counted), not a regular file any more (not counted), or not readable.
FileHits::Skip skipOfUnopened(const ChunkedFile &file);

// Searches the lines of a file that begin in [from, to) (the whole file by
// default), numbering them from 1.
FileHits searchRange(const SearchShared &shared, Matcher &matcher, ChunkedFile &file, std::uint64_t from = 0,
                     std::uint64_t to = std::numeric_limits<std::uint64_t>::max());

// The ranges' hits as one file's: numbers continued from range to range, the
// file skipped when any range is, cut at the first range that stopped early
// and at the limit. Once the joined texts outgrow `bound` (0: none), later
// ranges' entries are only counted.
FileHits joinRanges(std::vector<std::optional<FileHits>> &parts, size_t limit, size_t bound);

} // namespace tandro::grep
