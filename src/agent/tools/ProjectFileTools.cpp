#include "agent/tools/ProjectFileTools.h"

#include "agent/tools/ProjectSearch.h"
#include "agent/tools/ToolExecutor.h"
#include "agent/tools/ProjectWalk.h"
#include "base/Error.h"
#include "base/ProjectPath.h"
#include "base/Text.h"

#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QMap>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <thread>

namespace tandro {

namespace {

QString fromBytes(const std::string &bytes)
{
    return QFile::decodeName(QByteArray(bytes.data(), qsizetype(bytes.size())));
}

QString lastComponent(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// The text of one file or why it could not be read.
struct FileRead {
    std::optional<QString> text;
    QString error;
};

FileRead readTextFile(const QString &projectRoot, const QString &requested)
{
    const QString joined = requested.startsWith(QLatin1Char('/')) ? requested : projectRoot + QLatin1Char('/') + requested;
    const auto resolved = resolveInProject(projectRoot, joined);
    if (!resolved)
        return {std::nullopt, QStringLiteral("The path lies outside the project folder, so it is not read.")};
    const QFileInfo info(*resolved);
    if (!info.exists())
        return {std::nullopt, QStringLiteral("The file “%1” couldn’t be opened because there is no such file.")
                                  .arg(lastComponent(requested))};
    if (info.isDir())
        return {std::nullopt, QStringLiteral("The file “%1” couldn’t be opened because it is a folder.")
                                  .arg(lastComponent(requested))};
    QFile file(*resolved);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, QStringLiteral("The file “%1” couldn’t be opened: %2")
                                  .arg(lastComponent(requested), file.errorString())};
    auto text = text::decodeUtf8Strict(file.readAll());
    if (!text)
        return {std::nullopt, QStringLiteral("The file “%1” couldn’t be opened because it isn’t valid UTF-8 text.")
                                  .arg(lastComponent(requested))};
    return {std::move(text), {}};
}

const QString fence = QStringLiteral("```");

// The search runs on a thread of its own so that the caller's event loop stays
// free; the thread owns copies of everything it reads.
QCoro::Task<ProjectGrepResult> grepInBackground(QString projectPath, QStringList patterns, ProjectGrepOptions options,
                                                std::stop_token stop)
{
    QPromise<ProjectGrepResult> promise;
    QFuture<ProjectGrepResult> future = promise.future();
    promise.start();
    std::thread([promise = std::move(promise), projectPath, patterns, options, stop]() mutable {
        promise.addResult(grepProject(projectPath, patterns, options, stop));
        promise.finish();
    }).detach();
    ProjectGrepResult result = co_await future;
    co_return result;
}

} // namespace

QCoro::Task<QString> FileTreeTool::execute(ToolArguments, ToolContext context, std::stop_token)
{
    context.reportProgress(QStringLiteral("📁 Building file tree..."));
    const QString root = projectRootText(context.projectPath);

    QMap<QString, QStringList> folders;
    int count = 0;
    for (const std::string &relative : walkProject(root, WalkRules::fileTree)) {
        const QString full = root + QLatin1Char('/') + fromBytes(relative);
        const qsizetype slash = full.lastIndexOf(QLatin1Char('/'));
        folders[full.left(slash)].append(full.mid(slash + 1));
        ++count;
    }

    QString out = QStringLiteral("\n\n## Project Info\n\nName: ") + lastComponent(root) +
                  QStringLiteral("\n\n## Project File Tree\n\nTotal file count: ") + QString::number(count) +
                  QStringLiteral("\n\nIndexed folders:\n\n- ") + context.projectPath +
                  QStringLiteral(" (main folder)\n\n### Files\n\n");
    for (auto it = folders.begin(); it != folders.end(); ++it) {
        QStringList names = it.value();
        std::sort(names.begin(), names.end());
        out += it.key() + QStringLiteral("/[") + names.join(QLatin1Char('|')) + QStringLiteral("]\n");
    }
    co_return out;
}

QCoro::Task<QString> ReadFilesTool::execute(ToolArguments arguments, ToolContext context, std::stop_token)
{
    const QStringList paths = args::requiredTextList(arguments, QStringLiteral("file_paths"));
    context.reportProgress(QStringLiteral("📖 Reading %1 files...").arg(paths.size()));
    const QString root = projectRootText(context.projectPath);

    QString out = QStringLiteral("\n");
    for (const QString &path : paths) {
        out += QStringLiteral("## File: ") + path + QStringLiteral("\n\n");
        const FileRead read = readTextFile(root, path);
        if (read.text)
            out += fence + QLatin1Char('\n') + *read.text + QLatin1Char('\n') + fence + QStringLiteral("\n\n");
        else
            out += QStringLiteral("Error reading file: ") + read.error + QStringLiteral("\n\n");
    }
    co_return out;
}

std::optional<QString> ReadFilesTool::failureOf(const QString &result)
{
    const QLatin1String section("## File: ");
    const QLatin1String error("Error reading file: ");
    std::optional<QString> first;
    qsizetype at = result.indexOf(section);
    if (at < 0)
        return std::nullopt;
    while (at >= 0) {
        const qsizetype next = result.indexOf(section, at + section.size());
        const qsizetype lineEnd = result.indexOf(u'\n', at);
        const QStringView body = QStringView(result).mid(lineEnd + 1, (next < 0 ? result.size() : next) - lineEnd - 1).trimmed();
        if (!body.startsWith(error))
            return std::nullopt; // this file was read
        if (!first)
            first = body.toString();
        at = next;
    }
    return first;
}

QCoro::Task<QString> SearchFileNamesTool::execute(ToolArguments arguments, ToolContext context, std::stop_token)
{
    const QString query = args::requiredText(arguments, QStringLiteral("query"));
    const int limit = args::positiveInt(arguments, QStringLiteral("limit"), 50);
    context.reportProgress(QStringLiteral("🔍 Searching for files..."));

    QStringList patterns;
    for (const QString &pattern : searchPatterns(query))
        if (!pattern.isEmpty())
            patterns.append(pattern.toLower());
    const QString root = projectRootText(context.projectPath);

    QStringList found;
    if (!patterns.isEmpty()) {
        for (const std::string &relative : walkProject(root, WalkRules::fileNames)) {
            const QString path = fromBytes(relative);
            const QString lower = path.toLower();
            const bool matches = std::any_of(patterns.begin(), patterns.end(),
                                             [&](const QString &p) { return lower.contains(p); });
            if (matches)
                found.append(root + QLatin1Char('/') + path);
            if (found.size() >= limit)
                break;
        }
    }
    QString out = QStringLiteral("Found %1 file(s):\n\n").arg(found.size());
    for (const QString &path : found)
        out += QStringLiteral("- ") + path + QLatin1Char('\n');
    co_return out;
}

QCoro::Task<QString> GrepProjectTool::execute(ToolArguments arguments, ToolContext context, std::stop_token stop)
{
    const QString query = args::requiredText(arguments, QStringLiteral("query"));
    ProjectGrepOptions options;
    options.limit = args::positiveInt(arguments, QStringLiteral("limit"), 100);
    // Room for the heading and a note within one tool result.
    options.listingLimitBytes = ToolExecutor::resultLimitBytes - 1024;
    context.reportProgress(QStringLiteral("🔍 Searching in files..."));

    auto search = grepInBackground(context.projectPath, searchPatterns(query), options, stop);
    const ProjectGrepResult result = co_await std::move(search);
    if (stop.stop_requested())
        throw CancelledError();
    QString out = QStringLiteral("Found %1 match(es):\n\n").arg(result.count) + result.listing;
    if (!result.note.isEmpty())
        out += QLatin1Char('\n') + result.note + QLatin1Char('\n');
    co_return out;
}

} // namespace tandro
