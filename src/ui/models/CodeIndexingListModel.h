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
bool statusFilterKeeps(CodeIndexingStatusFilter filter, const FileIndexingStatus &file);

// "objective-c" → "Objective-C": each word's first letter upper case, the rest lower.
QString capitalizedLanguage(const QString &language);
constexpr auto allLanguagesEntry = "All";

// Status, then language ("All" or a capitalised name), then the search over
// name or path ignoring case; the order is kept.
QList<FileIndexingStatus> filterIndexedFiles(const QList<FileIndexingStatus> &files, CodeIndexingStatusFilter status,
                                             const QString &language, const QString &searchText);
// "All", then the distinct capitalised languages in text order.
QStringList availableLanguages(const QList<FileIndexingStatus> &files);
int languageCount(const QList<FileIndexingStatus> &files, const QString &entry);
QString languageFilterIcon(const QString &entry);

constexpr int codeIndexingItemsPerPage = 50;
// At least 1, also for an empty list.
int totalPages(int count, int perPage = codeIndexingItemsPerPage);
// The rows of a page (counted from 1); empty past the end.
QList<FileIndexingStatus> pageOfFiles(const QList<FileIndexingStatus> &files, int page,
                                      int perPage = codeIndexingItemsPerPage);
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

// The filtered and paged lists, worked out again only when the file list
// (its generation) or a filter changed.
class CodeIndexingListState {
public:
    CodeIndexingStatusFilter statusFilter = CodeIndexingStatusFilter::all;
    QString languageFilter = QString::fromLatin1(allLanguagesEntry);
    QString searchText;
    int currentPage = 1;

    const QList<FileIndexingStatus> &filtered(const QList<FileIndexingStatus> &files, quint64 generation);
    const QStringList &languages(const QList<FileIndexingStatus> &files, quint64 generation);
    // After a reload: the page back within the page count, and a language
    // that no longer occurs back to "All".
    void correctAfterReload(const QList<FileIndexingStatus> &files, quint64 generation);

private:
    struct FilterKey {
        quint64 generation = 0;
        CodeIndexingStatusFilter status = CodeIndexingStatusFilter::all;
        QString language;
        QString search;
        bool operator==(const FilterKey &) const = default;
    };
    std::optional<FilterKey> m_filteredKey;
    QList<FileIndexingStatus> m_filtered;
    std::optional<quint64> m_languagesGeneration;
    QStringList m_languages;
};

// The progress sheet's figures: "Preparing..." or "c / t files", and the
// share done as a whole percentage, truncated (2 of 3 is 66).
QString indexingCountText(const std::optional<IndexingProgress> &progress);
int indexingPercentage(const std::optional<IndexingProgress> &progress);
QString fileNoun(int count);

} // namespace tandro::ui
