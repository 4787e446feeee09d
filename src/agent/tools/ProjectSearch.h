// grepProject: the project-wide search with its limits, time budget, threads and big-file ranges.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>

namespace tandro {

struct ProjectGrepOptions {
    // Entries listed at most.
    int limit = 100;
    // The whole search ends with a note when it takes longer than this.
    std::chrono::milliseconds timeBudget = std::chrono::seconds(20);
    // PCRE2's match limit for one attempt on one subject.
    quint32 matchLimit = 5'000'000;
    // Reading threads; 0 gives one for each processor this process may run on
    // (its affinity), at most 16.
    int threads = 0;
    // A file larger than twice this is searched in ranges of this many bytes
    // by all the threads together (each range holds the lines that begin in
    // it); the result is the same.
    std::uint64_t rangeBytes = std::uint64_t(32) << 20;
    // The listing stops before it grows past this many bytes of UTF-8 (0 for
    // no bound); the search goes on and counts the entries left out.
    qsizetype listingLimitBytes = 0;
};

struct ProjectGrepResult {
    // The number of entries.
    int count = 0;
    // The entries, each followed by a line feed: "<absolute path>:<line>: <line
    // trimmed of spaces and tabs>", in walk order, one per matching expression
    // of a line.
    QString listing;
    // Entries found beyond the listing's bound (up to `limit` in all), counted
    // but not kept, and the files they are in.
    size_t leftOut = 0;
    int leftOutFiles = 0;
    // Whether the search ended before the end of the project (a stop, the time
    // budget or a too costly expression).
    bool endedEarly = false;
    // What the listing left out and why the search ended early, when either
    // happened.
    QString note;
};

// Searches every line of the project's files (the grep walk rules) for each
// expression, ignoring case. Files that are not UTF-8 are skipped, and so are
// binary files (those holding a NUL byte); expressions that do not compile are
// skipped. Lines end at every line-break character; a carriage return and line
// feed pair is one break. A line longer than 2,000 bytes is listed as the part
// around its match. Files are read in parallel, each in bounded pieces, and a
// big file in ranges by several threads; the result is the same as reading
// them one after another. A stop or the time
// budget ends the search also inside a file.
ProjectGrepResult grepProject(const QString &projectPath, const QStringList &patterns, const ProjectGrepOptions &options,
                              std::stop_token stop = {});

// The search expressions of a query: split at "|", empty pieces dropped, each
// trimmed of spaces and tabs (a piece that only becomes empty stays).
QStringList searchPatterns(const QString &query);

// The expressions of a grep query: as searchPatterns, but split only at a "|"
// outside parentheses and brackets (and not escaped), so "(load|save)Data" is
// one expression.
QStringList grepPatterns(const QString &query);

// Why an expression does not compile (the regular-expression library's own
// words), or nothing when it does.
std::optional<QString> grepPatternError(const QString &pattern);

} // namespace tandro
