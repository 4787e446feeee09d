// The code indexing list's rules: status and language filters, their names and icons, search and paging.
#include "ui/models/CodeIndexingListModel.h"

#include <QSet>

#include <algorithm>

namespace tandro::ui {

namespace {

// Turns file counts, indexing states and language names into what a list page shows, through free
// functions that keep no state and read just their arguments. One table holds the text and symbol
// of each status filter, read by enum value in one direction and searched by text in the other.
// Shown language names come from capitalizedLanguage, and languageCount and storedLanguages run it
// again on the stored names to find those behind a shown entry, so all of them depend on the same
// spelling rule.
struct StatusFilterInfo {
    CodeIndexingStatusFilter filter;
    const char *raw;
    const char *symbol;
};

// The rows stand in the enum's declaration order, because statusFilterInfo uses the enum value as
// the index. A filter added or moved in the enum needs the same change here.
constexpr StatusFilterInfo statusFilterInfos[] = {
    {CodeIndexingStatusFilter::all, "All", "doc.text"},
    {CodeIndexingStatusFilter::indexed, "Indexed", "checkmark.circle.fill"},
    {CodeIndexingStatusFilter::notIndexed, "Not Indexed", "circle"},
    {CodeIndexingStatusFilter::failed, "Failed", "exclamationmark.triangle.fill"},
};

const StatusFilterInfo &statusFilterInfo(CodeIndexingStatusFilter filter)
{
    return statusFilterInfos[static_cast<int>(filter)];
}

} // namespace

QString rawValue(CodeIndexingStatusFilter filter) { return QString::fromLatin1(statusFilterInfo(filter).raw); }

// Reverses rawValue by an exact, case-sensitive comparison: "Not Indexed" gives notIndexed, while
// "not indexed" gives nullopt.
std::optional<CodeIndexingStatusFilter> codeIndexingStatusFilterFromRaw(const QString &raw)
{
    for (const StatusFilterInfo &info : statusFilterInfos)
        if (raw == QLatin1String(info.raw))
            return info.filter;
    return std::nullopt;
}

QString statusFilterSymbol(CodeIndexingStatusFilter filter)
{
    return QString::fromLatin1(statusFilterInfo(filter).symbol);
}

std::optional<FileIndexingStatus::Status::Kind> statusFilterKind(CodeIndexingStatusFilter filter)
{
    using Kind = FileIndexingStatus::Status::Kind;
    // Each filter has its own case and there is no default label, so a compiler that checks
    // switches can point out a filter added later.
    switch (filter) {
    case CodeIndexingStatusFilter::all: break;
    case CodeIndexingStatusFilter::indexed: return Kind::indexed;
    case CodeIndexingStatusFilter::notIndexed: return Kind::notIndexed;
    case CodeIndexingStatusFilter::failed: return Kind::failed;
    }
    return std::nullopt;
}

QString capitalizedLanguage(const QString &language)
{
    QString result;
    result.reserve(language.size());
    bool wordStart = true;
    for (const QChar c : language) {
        // A digit counts as part of a word and uses up its start, so "3d" stays "3d". Any other
        // character is copied as it is and starts a new word, as the hyphen in "objective-c" does.
        if (c.isLetterOrNumber()) {
            result.append(wordStart ? c.toUpper() : c.toLower());
            wordStart = false;
        } else {
            result.append(c);
            wordStart = true;
        }
    }
    return result;
}

QStringList availableLanguages(const LanguageCounts &languages)
{
    QSet<QString> seen;
    QStringList entries;
    for (const auto &entry : languages) {
        const QString name = capitalizedLanguage(entry.first);
        if (!seen.contains(name)) {
            seen.insert(name);
            entries.append(name);
        }
    }
    // Sorting comes before "All" is put in front, which keeps "All" first whatever the languages
    // are. The order goes by character code: "C", "C++", "Swift".
    std::sort(entries.begin(), entries.end());
    entries.prepend(QString::fromLatin1(allLanguagesEntry));
    return entries;
}

qint64 languageCount(const LanguageCounts &languages, const QString &entry, qint64 total)
{
    if (entry == QLatin1String(allLanguagesEntry))
        return total;
    // Several stored spellings can share one entry, so their files are added up: "objective-c"
    // with 3 and "OBJECTIVE-C" with 2 give 5 for "Objective-C".
    qint64 count = 0;
    for (const auto &[language, files] : languages)
        if (capitalizedLanguage(language) == entry)
            count += files;
    return count;
}

std::optional<QStringList> storedLanguages(const LanguageCounts &languages, const QString &entry)
{
    if (entry == QLatin1String(allLanguagesEntry))
        return std::nullopt;
    // An entry that matches no stored language gives an empty list, which differs from the nullopt
    // of "All".
    QStringList stored;
    for (const auto &[language, files] : languages)
        if (capitalizedLanguage(language) == entry)
            stored.append(language);
    return stored;
}

QString languageFilterIcon(const QString &entry)
{
    const QString lower = entry.toLower();
    if (lower == QLatin1String("swift"))
        return QStringLiteral("swift");
    if (lower == QLatin1String("objective-c") || lower == QLatin1String("objective-c++"))
        return QStringLiteral("chevron.left.forwardslash.chevron.right");
    if (lower == QLatin1String("c++") || lower == QLatin1String("c"))
        return QStringLiteral("curlybraces");
    return QStringLiteral("doc.text");
}

int totalPages(qint64 count, int perPage)
{
    // Rounds up in whole numbers: 101 files at 50 a page give 150 / 50 = 3. No files give 49 / 50
    // = 0, which the next line raises to 1. perPage must not be 0.
    const qint64 pages = (count + perPage - 1) / perPage;
    return pages < 1 ? 1 : int(pages);
}

QList<int> pageWindow(int currentPage, int totalPages)
{
    const int slotCount = std::min(totalPages, 5);
    QList<int> pages;
    for (int slot = 1; slot <= slotCount; ++slot) {
        // From page 4 on, with six or more pages, the window slides to keep the current page in
        // its middle until it reaches the end. With 10 pages, page 5 shows 3 to 7, and page 8 or
        // later shows 6 to 10.
        if (totalPages >= 6 && currentPage >= 4)
            pages.append(currentPage < totalPages - 2 ? slot + currentPage - 3 : slot + totalPages - 5);
        else
            pages.append(slot);
    }
    return pages;
}

StatusLook statusLook(const FileIndexingStatus::Status &status)
{
    using Kind = FileIndexingStatus::Status::Kind;
    switch (status.kind) {
    case Kind::notIndexed: return {QStringLiteral("circle"), QStringLiteral("Not Indexed"), SystemColor::secondary};
    case Kind::indexing:
        return {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("Indexing..."), SystemColor::blue};
    case Kind::indexed: return {QStringLiteral("checkmark.circle.fill"), QStringLiteral("Indexed"), SystemColor::green};
    case Kind::failed: break;
    }
    return {QStringLiteral("xmark.circle.fill"), QStringLiteral("Failed"), SystemColor::orange};
}

QString languageIcon(const std::optional<QString> &language)
{
    if (!language)
        return QStringLiteral("doc.text");
    const QString lower = language->toLower();
    if (lower == QLatin1String("swift"))
        return QStringLiteral("swift");
    if (lower == QLatin1String("objective-c") || lower == QLatin1String("objective-c++"))
        return QStringLiteral("chevron.left.forwardslash.chevron.right");
    // Unlike languageFilterIcon, C and C++ get the plain document here.
    return QStringLiteral("doc.text");
}

SystemColor languageColor(const QString &language)
{
    const QString lower = language.toLower();
    if (lower == QLatin1String("swift"))
        return SystemColor::orange;
    if (lower == QLatin1String("objective-c") || lower == QLatin1String("objective-c++"))
        return SystemColor::blue;
    return SystemColor::secondary;
}

QString indexingCountText(const std::optional<IndexingProgress> &progress)
{
    if (!progress)
        return QStringLiteral("Preparing...");
    return QString::number(progress->current) + QStringLiteral(" / ") + QString::number(progress->total) +
           QStringLiteral(" files");
}

int indexingPercentage(const std::optional<IndexingProgress> &progress)
{
    if (!progress || progress->total < 1)
        return 0;
    // Widened to 64 bits before the multiplication, so a large count times 100 does not overflow
    // an int.
    return int(qint64(progress->current) * 100 / progress->total);
}

QString fileNoun(int count) { return count == 1 ? QStringLiteral("file") : QStringLiteral("files"); }

} // namespace tandro::ui
