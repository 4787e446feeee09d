#include "apply/GitOwnFiles.h"

#include "apply/CodeApplyError.h"
#include "apply/GitProcess.h"
#include "apply/ProjectFiles.h"
#include "base/ProjectRoot.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <optional>

namespace tandro {

namespace {

// The path with its links resolved as far as it exists, the missing rest
// appended: a file about to be created compares equal to the same file named
// through a link.
QString settledPath(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    QString rest;
    QString at = clean;
    while (!at.isEmpty()) {
        const QFileInfo info(at);
        if (info.exists() || at == u"/") {
            const QString canonical = info.canonicalFilePath();
            if (canonical.isEmpty())
                return clean;
            if (rest.isEmpty())
                return canonical;
            return (canonical == u"/" ? QString() : canonical) + u'/' + rest;
        }
        rest = rest.isEmpty() ? info.fileName() : info.fileName() + u'/' + rest;
        at = info.path();
    }
    return clean;
}

bool liesInAny(const QString &path, const QStringList &folders)
{
    return std::any_of(folders.cbegin(), folders.cend(),
                       [&path](const QString &folder) { return gitprocess::liesIn(path, folder); });
}

// Git's answer, or nothing when it gives none (no repository).
QCoro::Task<std::optional<QByteArray>> ask(QStringList arguments, QString folder, std::stop_token stop)
{
    const ProcessResult result =
        co_await runProcess(gitprocess::gitProcess(std::move(arguments), std::move(folder)), std::move(stop));
    result.throwIfCancelled();
    if (!gitprocess::answered(result, 0) || result.stdoutTruncated)
        co_return std::nullopt;
    co_return result.standardOutput;
}

// One path from rev-parse: its output less the line feed it ends with.
QCoro::Task<std::optional<QString>> askPath(QStringList arguments, QString folder, std::stop_token stop)
{
    arguments.prepend(QStringLiteral("--path-format=absolute"));
    arguments.prepend(QStringLiteral("rev-parse"));
    std::optional<QByteArray> answer = co_await ask(std::move(arguments), std::move(folder), std::move(stop));
    if (!answer)
        co_return std::nullopt;
    if (answer->endsWith('\n'))
        answer->chop(1);
    if (answer->isEmpty())
        co_return std::nullopt;
    co_return QFile::decodeName(*answer);
}

// A path as git reads it from a configuration value: "~/" is the home
// folder, a relative one lies beside the file that names it.
QString configuredPath(const QString &value, const QString &namingFile, const QString &home)
{
    if (value.startsWith(QLatin1String("~/")))
        return home + value.mid(1);
    if (value.startsWith(u'/') || namingFile.isEmpty())
        return value;
    return QFileInfo(namingFile).path() + u'/' + value;
}

// The configuration files git reads here, and those its settings name.
QCoro::Task<QStringList> configurationFiles(QString folder, std::stop_token stop)
{
    const QString home = qEnvironmentVariable("HOME");
    QStringList files;
    const QString global = qEnvironmentVariable("GIT_CONFIG_GLOBAL");
    files.append(global.isEmpty() ? home + QStringLiteral("/.gitconfig") : global);
    if (const QString system = qEnvironmentVariable("GIT_CONFIG_SYSTEM"); !system.isEmpty())
        files.append(system);
    const QString xdgHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString xdg = (xdgHome.isEmpty() ? home + QStringLiteral("/.config") : xdgHome) + QStringLiteral("/git/");
    files.append(xdg + QStringLiteral("config"));
    bool attributesNamed = false;

    QStringList arguments{QStringLiteral("config"), QStringLiteral("--show-origin"), QStringLiteral("-z"),
                          QStringLiteral("--list")};
    const std::optional<QByteArray> listing = co_await ask(std::move(arguments), folder, std::move(stop));
    // "file:<path>\0key\nvalue\0" per setting.
    const QList<QByteArray> fields = listing.value_or(QByteArray()).split('\0');
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
        QString origin;
        if (fields[i].startsWith("file:")) {
            origin = QFile::decodeName(fields[i].mid(5));
            if (!origin.startsWith(u'/'))
                origin = folder + u'/' + origin;
            files.append(origin);
        }
        const QByteArray &entry = fields[i + 1];
        const qsizetype split = entry.indexOf('\n');
        if (split < 0)
            continue;
        const QByteArray key = entry.left(split);
        const QString value = QFile::decodeName(entry.mid(split + 1));
        if (key == "include.path" || (key.startsWith("includeif.") && key.endsWith(".path")))
            files.append(configuredPath(value, origin, home));
        if (key == "core.attributesfile") {
            files.append(configuredPath(value, QString(), home));
            attributesNamed = true;
        }
    }
    if (!attributesNamed)
        files.append(xdg + QStringLiteral("attributes"));
    co_return files;
}

} // namespace

bool GitOwnFiles::isInGitFolder(const QString &path) const
{
    return liesInAny(settledPath(path), gitFolders);
}

GitFileRole GitOwnFiles::roleOf(const QString &path, const QString &newText) const
{
    const QString settled = settledPath(path);
    // Nothing there is written at all (refuseGitOwnedLocation).
    if (liesInAny(settled, gitFolders))
        return GitFileRole::ordinary;
    if (liesInAny(settled, hookFolders))
        return GitFileRole::hook;
    if (configurationFiles.contains(settled))
        return GitFileRole::configuration;
    const QString name = QFileInfo(settled).fileName();
    if (name == u".gitmodules")
        return GitFileRole::configuration;
    // An attribute that hands files to a driver, whose program the
    // configuration names.
    static const QRegularExpression driver(QStringLiteral("(?:^|\\s)(?:filter|merge)="));
    if (name == u".gitattributes" && driver.match(newText).hasMatch())
        return GitFileRole::configuration;
    return GitFileRole::ordinary;
}

QCoro::Task<GitOwnFiles> findGitOwnFiles(QString projectPath, std::stop_token stop)
{
    GitOwnFiles found;
    const QList<QStringList> questions{{QStringLiteral("--git-dir")},
                                       {QStringLiteral("--git-common-dir")},
                                       {QStringLiteral("--git-path"), QStringLiteral("hooks")}};
    // One run asks all three; a path may hold a line feed, so an answer that
    // is not one line each is asked again one question at a time. Git answers
    // none of them where it finds no repository.
    QList<std::optional<QString>> answers(questions.size());
    QStringList allQuestions;
    for (const QStringList &question : questions)
        allQuestions.append(question);
    if (std::optional<QString> all = co_await askPath(std::move(allQuestions), projectPath, stop)) {
        const QStringList lines = all->split(u'\n');
        if (lines.size() == questions.size()) {
            for (qsizetype i = 0; i < lines.size(); ++i)
                if (!lines[i].isEmpty())
                    answers[i] = lines[i];
        } else {
            for (qsizetype i = 0; i < questions.size(); ++i)
                answers[i] = co_await askPath(questions[i], projectPath, stop);
        }
    }
    for (qsizetype i = 0; i < 2; ++i)
        if (answers[i])
            found.gitFolders.append(settledPath(*answers[i]));
    if (answers[2])
        found.hookFolders.append(settledPath(*answers[2]));
    const QStringList files = co_await configurationFiles(projectPath, stop);
    for (const QString &file : files) {
        const QString settled = settledPath(file);
        if (!found.configurationFiles.contains(settled))
            found.configurationFiles.append(settled);
    }
    co_return found;
}

QString gitRoleNotice(GitFileRole role)
{
    switch (role) {
    case GitFileRole::hook:
        return QStringLiteral("This change edits a git hook: it runs at your next commit");
    case GitFileRole::configuration:
        return QStringLiteral("This change edits a git configuration file: git follows it at your next commit");
    case GitFileRole::ordinary:
        break;
    }
    return {};
}

void refuseGitOwnedLocation(const GitOwnFiles &files, const ProjectRoot &root, const ProjectFileLocation &location,
                            const QString &filePath)
{
    if (files.isInGitFolder(location.path) || files.isInGitFolder(location.physicalPath))
        throw CodeApplyError::insideGitFolder(filePath);
    // Git takes any folder holding HEAD, objects/ and refs/ for a repository,
    // whatever its name: no folder on the way may be one, or become one
    // through this file.
    const std::optional<QString> relative = root.relativePath(location.physicalPath);
    if (!relative)
        return;
    const QStringList parts = relative->split(u'/', Qt::SkipEmptyParts);
    QString folder = root.physicalPath();
    const auto present = [&root](const QString &path, bool folderWanted) {
        const std::optional<struct stat> status = root.status(path, folderWanted);
        return status && (!folderWanted || S_ISDIR(status->st_mode));
    };
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const bool last = i == parts.size() - 1;
        const bool head = present(folder + QStringLiteral("/HEAD"), false) || (last && parts[i] == u"HEAD");
        const bool objects = present(folder + QStringLiteral("/objects"), true) || (!last && parts[i] == u"objects");
        const bool refs = present(folder + QStringLiteral("/refs"), true) || (!last && parts[i] == u"refs");
        if (head && objects && refs)
            throw CodeApplyError::insideGitFolder(filePath);
        folder += u'/' + parts[i];
    }
}

} // namespace tandro
