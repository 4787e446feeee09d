#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <stop_token>

namespace tandro {

struct ProjectGrepOptions {
    // Entries listed at most.
    int limit = 100;
    // The whole search ends with a note when it takes longer than this.
    std::chrono::milliseconds timeBudget = std::chrono::seconds(20);
    // PCRE2's match limit for one attempt on one subject.
    quint32 matchLimit = 5'000'000;
    // Reading threads; 0 chooses by the processor count.
    int threads = 0;
};

struct ProjectGrepResult {
    // The number of entries.
    int count = 0;
    // The entries, each followed by a line feed: "<absolute path>:<line>: <line
    // trimmed of spaces and tabs>", in walk order, one per matching expression
    // of a line.
    QString listing;
    // Why the search ended before the end of the project, when it did.
    QString note;
};

// Searches every line of the project's files (the grep walk rules) for each
// expression, ignoring case. Files that are not UTF-8 are skipped; expressions
// that do not compile are skipped. Lines end at every line-break character; a
// carriage return and line feed pair is one break. Files are read in parallel;
// the result is the same as reading them one after another.
ProjectGrepResult grepProject(const QString &projectPath, const QStringList &patterns, const ProjectGrepOptions &options,
                              std::stop_token stop = {});

// The search expressions of a query: split at "|", empty pieces dropped, each
// trimmed of spaces and tabs (a piece that only becomes empty stays).
QStringList searchPatterns(const QString &query);

} // namespace tandro
