#include "ui/models/CodeIndexingListModel.h"

#include <QSet>

#include <algorithm>

namespace tandro::ui {

namespace {

struct StatusFilterInfo {
    CodeIndexingStatusFilter filter;
    const char *raw;
    const char *symbol;
};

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

bool languageMatchesEntry(const std::optional<QString> &language, const QString &entry)
{
    return language && capitalizedLanguage(*language) == entry;
}

} // namespace

QString rawValue(CodeIndexingStatusFilter filter) { return QString::fromLatin1(statusFilterInfo(filter).raw); }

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

bool statusFilterKeeps(CodeIndexingStatusFilter filter, const FileIndexingStatus &file)
{
    using Kind = FileIndexingStatus::Status::Kind;
    switch (filter) {
    case CodeIndexingStatusFilter::all: return true;
    case CodeIndexingStatusFilter::indexed: return file.status.kind == Kind::indexed;
    case CodeIndexingStatusFilter::notIndexed: return file.status.kind == Kind::notIndexed;
    case CodeIndexingStatusFilter::failed: return file.status.kind == Kind::failed;
    }
    return false;
}

QString capitalizedLanguage(const QString &language)
{
    QString result;
    result.reserve(language.size());
    bool wordStart = true;
    for (const QChar c : language) {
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

QList<FileIndexingStatus> filterIndexedFiles(const QList<FileIndexingStatus> &files, CodeIndexingStatusFilter status,
                                             const QString &language, const QString &searchText)
{
    const bool anyLanguage = language == QLatin1String(allLanguagesEntry);
    QList<FileIndexingStatus> kept;
    for (const FileIndexingStatus &file : files) {
        if (!statusFilterKeeps(status, file))
            continue;
        if (!anyLanguage && !languageMatchesEntry(file.language, language))
            continue;
        if (!searchText.isEmpty() && !file.fileName.contains(searchText, Qt::CaseInsensitive) &&
            !file.filePath.contains(searchText, Qt::CaseInsensitive))
            continue;
        kept.append(file);
    }
    return kept;
}

QStringList availableLanguages(const QList<FileIndexingStatus> &files)
{
    QSet<QString> seen;
    QStringList languages;
    for (const FileIndexingStatus &file : files) {
        if (!file.language)
            continue;
        const QString name = capitalizedLanguage(*file.language);
        if (!seen.contains(name)) {
            seen.insert(name);
            languages.append(name);
        }
    }
    std::sort(languages.begin(), languages.end());
    languages.prepend(QString::fromLatin1(allLanguagesEntry));
    return languages;
}

int languageCount(const QList<FileIndexingStatus> &files, const QString &entry)
{
    if (entry == QLatin1String(allLanguagesEntry))
        return int(files.size());
    return int(std::count_if(files.begin(), files.end(),
                             [&entry](const FileIndexingStatus &file) { return languageMatchesEntry(file.language, entry); }));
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

int totalPages(int count, int perPage)
{
    const int pages = (count + perPage - 1) / perPage;
    return pages < 1 ? 1 : pages;
}

QList<FileIndexingStatus> pageOfFiles(const QList<FileIndexingStatus> &files, int page, int perPage)
{
    const qsizetype start = qsizetype(std::max(page, 1) - 1) * perPage;
    if (start >= files.size())
        return {};
    return files.mid(start, std::min<qsizetype>(perPage, files.size() - start));
}

QList<int> pageWindow(int currentPage, int totalPages)
{
    const int slotCount = std::min(totalPages, 5);
    QList<int> pages;
    for (int slot = 1; slot <= slotCount; ++slot) {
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

const QList<FileIndexingStatus> &CodeIndexingListState::filtered(const QList<FileIndexingStatus> &files,
                                                                 quint64 generation)
{
    const FilterKey key{generation, statusFilter, languageFilter, searchText};
    if (m_filteredKey != key) {
        m_filtered = filterIndexedFiles(files, statusFilter, languageFilter, searchText);
        m_filteredKey = key;
    }
    return m_filtered;
}

const QStringList &CodeIndexingListState::languages(const QList<FileIndexingStatus> &files, quint64 generation)
{
    if (m_languagesGeneration != generation) {
        m_languages = availableLanguages(files);
        m_languagesGeneration = generation;
    }
    return m_languages;
}

void CodeIndexingListState::correctAfterReload(const QList<FileIndexingStatus> &files, quint64 generation)
{
    if (!languages(files, generation).contains(languageFilter))
        languageFilter = QString::fromLatin1(allLanguagesEntry);
    currentPage = std::clamp(currentPage, 1, totalPages(int(filtered(files, generation).size())));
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
    return int(qint64(progress->current) * 100 / progress->total);
}

QString fileNoun(int count) { return count == 1 ? QStringLiteral("file") : QStringLiteral("files"); }

} // namespace tandro::ui
