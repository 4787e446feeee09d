#define PCRE2_CODE_UNIT_WIDTH 8
#include "agent/tools/ProjectSearch.h"

#include "agent/tools/ProjectWalk.h"

#include <QFile>

#include <pcre2.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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
struct FileHits {
    std::string text;
    std::vector<size_t> ends;
    bool tooCostly = false;
    bool outOfTime = false;
};

bool readWholeFile(const std::string &path, std::string &buffer)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    buffer.resize(size_t(info.st_size));
    size_t filled = 0;
    while (true) {
        if (filled == buffer.size())
            buffer.resize(std::max<size_t>(buffer.size() * 2, 4096));
        const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        filled += size_t(n);
    }
    ::close(fd);
    buffer.resize(filled);
    return true;
}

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

struct SearchShared {
    const Expressions &expressions;
    const ProjectGrepOptions &options;
    std::string root; // with a trailing "/"
    QString rootText; // without one
    SteadyClock::time_point deadline;
};

// Walks the lines of a file forward: which line holds a byte offset, and where it ends.
class LineCursor {
public:
    LineCursor(const char *data, const char *end) : m_end(end), m_scan(data), m_lineStart(data) {}

    // Moves to the line that holds `pos` (a break counts as the end of its line).
    void advanceTo(const char *pos)
    {
        while (m_scan < pos) {
            if (!mayBreakLine(static_cast<unsigned char>(*m_scan))) {
                ++m_scan;
                continue;
            }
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
    int line() const { return m_line; }
    const char *lineStart() const { return m_lineStart; }
    // The end of the current line (its break, or the end of the text).
    const char *lineEnd()
    {
        const char *p = m_scan;
        while (p < m_end && !(mayBreakLine(static_cast<unsigned char>(*p)) && lineBreakAt(p, m_end)))
            ++p;
        return p;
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
    int m_line = 1;
};

struct LineHit {
    int line;
    size_t expression;
    const char *start;
    const char *end;
    bool operator<(const LineHit &other) const
    {
        return line != other.line ? line < other.line : expression < other.expression;
    }
};

void appendEntry(FileHits &hits, const std::string &prefix, const LineHit &hit)
{
    const char *begin = hit.start;
    const char *end = hit.end;
    while (begin < end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    hits.text += prefix;
    hits.text += std::to_string(hit.line);
    hits.text += ": ";
    hits.text.append(begin, end);
    hits.text += '\n';
    hits.ends.push_back(hits.text.size());
}

FileHits searchFile(const SearchShared &shared, Matcher &matcher, const std::string &relative, std::string &buffer)
{
    FileHits hits;
    if (!readWholeFile(shared.root + relative, buffer) || !isValidUtf8(buffer))
        return hits;
    const auto &list = shared.expressions.list();
    const char *data = buffer.data();
    const char *end = data + buffer.size();
    const size_t limit = size_t(shared.options.limit);
    std::vector<LineHit> found;

    const bool wholeFile = std::all_of(list.begin(), list.end(), [](const Expression &e) { return e.wholeFile; });
    if (wholeFile) {
        // Search the whole text and check each line where a match begins on
        // its own; lines without a match are never looked at.
        for (size_t i = 0; i < list.size(); ++i) {
            LineCursor cursor(data, end);
            size_t offset = 0;
            size_t perExpression = 0;
            size_t steps = 0;
            while (offset < buffer.size() && perExpression < limit) {
                if ((++steps & 0x3FF) == 0 && SteadyClock::now() > shared.deadline) {
                    hits.outOfTime = true;
                    break;
                }
                const auto outcome = matcher.match(list[i], i, data, buffer.size(), offset);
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
                    found.push_back({cursor.line(), i, lineStart, lineEnd});
                    ++perExpression;
                }
                offset = size_t(cursor.nextLineStart() - data);
            }
            if (hits.tooCostly || hits.outOfTime)
                break;
        }
        std::sort(found.begin(), found.end());
    } else {
        int lineNumber = 0;
        const char *line = data;
        while (line < end && found.size() < limit && !hits.tooCostly) {
            const char *p = line;
            size_t breakLength = 0;
            for (; p < end; ++p) {
                if (mayBreakLine(static_cast<unsigned char>(*p)) && (breakLength = lineBreakAt(p, end)))
                    break;
            }
            ++lineNumber;
            for (size_t i = 0; i < list.size(); ++i) {
                const auto outcome = matcher.match(list[i], i, line, size_t(p - line));
                if (outcome == Matcher::Outcome::tooCostly) {
                    hits.tooCostly = true;
                    break;
                }
                if (outcome == Matcher::Outcome::match)
                    found.push_back({lineNumber, i, line, p});
            }
            if ((lineNumber & 0xFFF) == 0 && SteadyClock::now() > shared.deadline)
                hits.outOfTime = true;
            if (hits.outOfTime || p == end)
                break;
            line = p + breakLength;
        }
    }

    if (found.size() > limit)
        found.resize(limit);
    std::string prefix = shared.root + relative + ":";
    for (const LineHit &hit : found)
        appendEntry(hits, prefix, hit);
    return hits;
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
                        SteadyClock::now() + options.timeBudget};
    shared.root = QFile::encodeName(shared.rootText).toStdString();
    if (shared.root.empty() || shared.root.back() != '/')
        shared.root.push_back('/');

    // Workers take files in order and leave each file's hits in its slot; this
    // thread collects the results in order and stops the workers once it has
    // enough, so the outcome does not depend on the threads.
    const size_t count = files.size();
    std::vector<std::optional<FileHits>> results(count);
    std::atomic<size_t> next{0};
    std::atomic<bool> halt{false};
    std::string listing;
    std::mutex mutex;
    std::condition_variable ready;

    auto worker = [&] {
        Matcher matcher(expressions, options.matchLimit);
        std::string buffer;
        while (!halt.load(std::memory_order_relaxed)) {
            const size_t index = next.fetch_add(1);
            if (index >= count)
                break;
            FileHits hits;
            if (stop.stop_requested() || SteadyClock::now() > shared.deadline)
                hits.outOfTime = true;
            else
                hits = searchFile(shared, matcher, files[index], buffer);
            {
                std::lock_guard lock(mutex);
                results[index] = std::move(hits);
            }
            ready.notify_all();
        }
    };

    const int available = int(std::max(1u, std::thread::hardware_concurrency()));
    const int threadCount = std::clamp(options.threads > 0 ? options.threads : available, 1,
                                       int(std::min<size_t>(count, 16)));
    std::vector<std::thread> threads;
    threads.reserve(size_t(threadCount));
    for (int i = 0; i < threadCount; ++i)
        threads.emplace_back(worker);

    for (size_t index = 0; index < count; ++index) {
        FileHits hits;
        {
            std::unique_lock lock(mutex);
            ready.wait(lock, [&] { return results[index].has_value(); });
            hits = std::move(*results[index]);
            results[index].reset();
        }
        const size_t take = std::min(hits.ends.size(), size_t(options.limit - result.count));
        if (take) {
            listing.append(hits.text, 0, hits.ends[take - 1]);
            result.count += int(take);
        }
        if (hits.tooCostly) {
            result.note = QStringLiteral(
                "Search stopped early: an expression needed too many steps to match a line. Only the matches found "
                "before that are listed; try a simpler expression.");
            break;
        }
        if (hits.outOfTime) {
            result.note = stop.stop_requested()
                              ? QStringLiteral("Search stopped early: it was cancelled.")
                              : QStringLiteral("Search stopped early: it ran out of time. Only the matches found "
                                               "before that are listed; try a narrower expression.");
            break;
        }
        if (result.count >= options.limit)
            break;
    }
    halt = true;
    for (auto &t : threads)
        t.join();
    result.listing = QString::fromUtf8(listing.data(), qsizetype(listing.size()));
    return result;
}

} // namespace tandro
