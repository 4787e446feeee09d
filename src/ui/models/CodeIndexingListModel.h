// What the code indexing page derives from the file list: filters, search, pages, counts and state looks.
#pragma once

#include "index/IndexingStatus.h"
#include "model/SystemColor.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the code indexing page derives from the file list: the status and
// language filters, the search, the pages and their window, the counts and
// the looks of states and languages. Headless, so each rule is tested alone.
namespace tandro::ui {

enum class CodeIndexingStatusFilter { all, indexed, notIndexed, failed };
constexpr CodeIndexingStatusFilter allCodeIndexingStatusFilters[] = {
    CodeIndexingStatusFilter::all, CodeIndexingStatusFilter::indexed, CodeIndexingStatusFilter::notIndexed,
    CodeIndexingStatusFilter::failed};
QString rawValue(CodeIndexingStatusFilter filter);
std::optional<CodeIndexingStatusFilter> codeIndexingStatusFilterFromRaw(const QString &raw);
QString statusFilterSymbol(CodeIndexingStatusFilter filter);
// The status a filter keeps; none for "All".
std::optional<FileIndexingStatus::Status::Kind> statusFilterKind(CodeIndexingStatusFilter filter);

// "objective-c" → "Objective-C": each word's first letter upper case, the rest lower.
QString capitalizedLanguage(const QString &language);
constexpr auto allLanguagesEntry = "All";

// The list's languages as stored, each with its number of files.
using LanguageCounts = QList<std::pair<QString, qint64>>;
// "All", then the distinct capitalised languages in text order.
QStringList availableLanguages(const LanguageCounts &languages);
// The files of an entry: every file (`total`) for "All".
qint64 languageCount(const LanguageCounts &languages, const QString &entry, qint64 total);
// The stored languages an entry stands for ("objective-c" and "OBJECTIVE-C"
// for "Objective-C"); none for "All".
std::optional<QStringList> storedLanguages(const LanguageCounts &languages, const QString &entry);
QString languageFilterIcon(const QString &entry);

constexpr int codeIndexingItemsPerPage = 50;
// At least 1, also for an empty list.
int totalPages(qint64 count, int perPage = codeIndexingItemsPerPage);
// The page numbers of the (at most five) page buttons.
QList<int> pageWindow(int currentPage, int totalPages);

// A row's state and language badges.
struct StatusLook {
    QString symbol;
    QString label;
    SystemColor color;
};
StatusLook statusLook(const FileIndexingStatus::Status &status);
QString languageIcon(const std::optional<QString> &language);
SystemColor languageColor(const QString &language);

// The page's filters, its search and the page shown.
struct CodeIndexingListState {
    CodeIndexingStatusFilter statusFilter = CodeIndexingStatusFilter::all;
    QString languageFilter = QString::fromLatin1(allLanguagesEntry);
    QString searchText;
    int currentPage = 1;
};

// The progress sheet's figures: "Preparing..." or "c / t files", and the
// share done as a whole percentage, truncated (2 of 3 is 66).
QString indexingCountText(const std::optional<IndexingProgress> &progress);
int indexingPercentage(const std::optional<IndexingProgress> &progress);
QString fileNoun(int count);

} // namespace tandro::ui
