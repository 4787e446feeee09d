// Asking git where its folders, hooks and configuration files are, and judging a path's role by them.
#include "apply/GitOwnFiles.h"

#include "apply/CodeApplyError.h"
#include "apply/GitHookScripts.h"
#include "apply/GitProcess.h"
#include "apply/ProjectFiles.h"
#include "base/Background.h"
#include "base/ProjectRoot.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <optional>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Git's answer, or nothing when it gives none (no repository). Asked as a
// reader, but where the repository's own hooks are is asked without the
// readers' hooks override.
QCoro::Task<std::optional<QByteArray>> ask(QStringList arguments, QString folder, std::stop_token stop)
{
    const ProcessResult result =
        co_await runProcess(gitprocess::hooksQuestionProcess(std::move(arguments), std::move(folder)), std::move(stop));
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
// Git names a file of the repository relative to the folder it works in:
// the working tree's top (topLevel), wherever below it it was started.
QCoro::Task<QStringList> configurationFiles(QString folder, QString topLevel, std::stop_token stop)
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
                origin = (topLevel.isEmpty() ? folder : topLevel) + u'/' + origin;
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

GitFileRole GitOwnFiles::roleOf(const QString &path, const std::optional<QString> &newText,
                                const std::optional<QString> &oldText) const
{
    const QString settled = settledPath(path);
    // Nothing there is written at all (refuseGitOwnedLocation).
    if (liesInAny(settled, gitFolders))
        return GitFileRole::ordinary;
    if (liesInAny(settled, hookFolders))
        return GitFileRole::hook;
    if (hookScripts.contains(settled) || liesInAny(settled, hookScriptFolders))
        return GitFileRole::hookScript;
    if (configurationFiles.contains(settled))
        return GitFileRole::configuration;
    const QString name = QFileInfo(settled).fileName();
    // Read by git-lfs, whose filter runs at every commit.
    if (name == u".gitmodules" || name == u".lfsconfig")
        return GitFileRole::configuration;
    // What the file says before and after the change both count: taking a
    // driver out changes what git does as much as putting one in.
    const auto either = [&](const auto &says) {
        return (newText && says(*newText)) || (oldText && says(*oldText));
    };
    // Husky v4 reads its hooks' commands from these.
    if (githooks::isHuskyConfigurationName(name) ||
        (name == u"package.json" && either([](const QString &text) { return githooks::configuresHusky(text); })))
        return GitFileRole::hookScript;
    // An attribute that hands files to a driver, whose program the
    // configuration names.
    static const QRegularExpression driver(QStringLiteral("(?:^|\\s)(?:filter|merge)="));
    if (name == u".gitattributes" && either([](const QString &text) { return driver.match(text).hasMatch(); }))
        return GitFileRole::configuration;
    return GitFileRole::ordinary;
}

bool GitOwnFiles::judgesByText(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    return name == u".gitattributes" || name == u"package.json";
}

QCoro::Task<GitOwnFiles> findGitOwnFiles(QString projectPath, std::stop_token stop, GitOwnFilesScope scope)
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
    QString topLevel;
    if (answers[0]) {
        // None in a bare repository or inside a git folder.
        // Named first: g++ 12 cannot keep a braced list's array across co_await.
        QStringList topQuestion{QStringLiteral("--show-toplevel")};
        const std::optional<QString> top = co_await askPath(std::move(topQuestion), projectPath, stop);
        if (top)
            topLevel = settledPath(*top);
    }
    if (answers[2]) {
        found.hookFolders.append(settledPath(*answers[2]));
        const githooks::ManagedScripts managed = githooks::managedScripts(found.hookFolders.first(), topLevel);
        found.hookScripts = managed.files;
        found.hookScriptFolders = managed.folders;
    }
    // The scripts the managers' configurations name run too (a pre-commit
    // hook's "entry:", lefthook's "run:", Husky v4's commands).
    if (!topLevel.isEmpty()) {
        QStringList configurations = found.hookScripts;
        static const char *const husky[] = {"package.json", ".huskyrc", ".huskyrc.json"};
        for (const char *name : husky)
            configurations.append(topLevel + u'/' + QLatin1String(name));
        found.hookScripts.append(githooks::scriptsNamedBy(configurations, topLevel));
    }
    // A repository inside the project runs hooks of its own, from a folder
    // its own configuration may put in the project.
    if (scope == GitOwnFilesScope::withNestedRepositories) {
        QCoro::Task<QStringList> walking =
            inBackground([](QString folder) { return githooks::nestedRepositories(folder); }, projectPath);
        const QStringList nested = co_await std::move(walking);
        for (const QString &repository : nested) {
            QStringList hookQuestion{QStringLiteral("--git-path"), QStringLiteral("hooks")};
            const std::optional<QString> hooks = co_await askPath(std::move(hookQuestion), repository, stop);
            if (!hooks)
                continue;
            const QString folder = settledPath(*hooks);
            if (!found.hookFolders.contains(folder))
                found.hookFolders.append(folder);
            const githooks::ManagedScripts managed = githooks::managedScripts(folder, repository);
            found.hookScripts.append(managed.files);
            found.hookScriptFolders.append(managed.folders);
            found.hookScripts.append(githooks::scriptsNamedBy(managed.files, repository));
        }
    }
    const QStringList files = co_await configurationFiles(projectPath, topLevel, stop);
    for (const QString &file : files) {
        const QString settled = settledPath(file);
        if (!found.configurationFiles.contains(settled))
            found.configurationFiles.append(settled);
    }
    for (QString &script : found.hookScripts)
        script = settledPath(script);
    for (QString &folder : found.hookScriptFolders)
        folder = settledPath(folder);
    co_return found;
}

QString gitRoleNotice(GitFileRole role)
{
    switch (role) {
    case GitFileRole::hook:
        return QStringLiteral("This change edits a git hook: it runs at your next commit");
    case GitFileRole::hookScript:
        return QStringLiteral("This change edits a script your git hooks run: it runs at your next commit");
    case GitFileRole::configuration:
        return QStringLiteral("This change edits a git configuration file: git follows it at your next commit");
    case GitFileRole::ordinary:
        break;
    }
    return {};
}

namespace {

// How one change leaves the project: the file it writes (or removes) and
// the folders it creates on the way, as physical paths.
struct PendingChange {
    const ProjectRoot &root;
    QString file;
    std::optional<QByteArray> newContent;

    bool exists(const QString &path, bool folderWanted) const
    {
        // A commondir may name a folder outside the project (another
        // repository's), which the project's descriptor cannot reach.
        if (!root.relativePath(path)) {
            const QFileInfo info(path);
            return info.exists() && (!folderWanted || info.isDir());
        }
        const std::optional<struct stat> status = root.status(path, folderWanted);
        return status && (!folderWanted || S_ISDIR(status->st_mode));
    }
    // A folder that is there, or that the change creates on the way to its file.
    bool folderAfter(const QString &folder) const
    {
        return exists(folder, true) || file.startsWith(folder + u'/');
    }
    bool fileAfter(const QString &path) const { return path == file || exists(path, false); }

    // The folder whose objects/ and refs/ git looks for when it takes folder
    // for a git folder: the one its commondir file names (relative to it),
    // else the folder itself. A commondir the change writes counts with its
    // new text; one it removes does not count.
    QString commonFolder(const QString &folder) const
    {
        const QString named = folder + QStringLiteral("/commondir");
        std::optional<QByteArray> text;
        if (named == file)
            text = newContent;
        else
            text = readProjectFile(root, named);
        if (!text)
            return folder;
        QByteArray common = *text;
        while (common.endsWith('\n'))
            common.chop(1);
        if (common.isEmpty())
            return folder;
        const QString path = QFile::decodeName(common);
        return settledPath(path.startsWith(u'/') ? path : folder + u'/' + path);
    }
    // Git's rule: HEAD, and objects/ and refs/ in its common folder.
    bool makesGitFolder(const QString &folder) const
    {
        if (!fileAfter(folder + QStringLiteral("/HEAD")))
            return false;
        const QString common = commonFolder(folder);
        return folderAfter(common + QStringLiteral("/objects")) && folderAfter(common + QStringLiteral("/refs"));
    }
};

// The folders of the project (physical paths) that hold a commondir file,
// looked for below the project without following links; at most `budget`
// entries are looked at, so a huge tree costs a bounded walk.
QStringList foldersWithCommonDir(const ProjectRoot &root, qsizetype budget = 200000)
{
    QStringList found;
    QStringList pending{root.physicalPath()};
    while (!pending.isEmpty() && budget > 0) {
        const QString folder = pending.takeLast();
        const std::optional<std::vector<ProjectFolderEntry>> entries = root.list(folder);
        if (!entries)
            continue;
        for (const ProjectFolderEntry &entry : *entries) {
            if (--budget <= 0)
                break;
            const QString name = QFile::decodeName(QByteArray::fromStdString(entry.name));
            if (entry.type == DT_DIR && name != u".git")
                pending.append(folder + u'/' + name);
            else if (entry.type == DT_REG && name == u"commondir")
                found.append(folder);
        }
    }
    return found;
}

} // namespace

void refuseGitOwnedLocation(const GitOwnFiles &files, const ProjectRoot &root, const ProjectFileLocation &location,
                            const QString &filePath, const std::optional<QByteArray> &newContent)
{
    if (files.isInGitFolder(location.path) || files.isInGitFolder(location.physicalPath))
        throw CodeApplyError::insideGitFolder(filePath);
    // Git takes a folder for a git folder, whatever its name, when it holds
    // HEAD and its common folder (itself, or the one its commondir file
    // names) holds objects/ and refs/. No folder may be one after this
    // change, nor may the change lie in one.
    const std::optional<QString> relative = root.relativePath(location.physicalPath);
    if (!relative)
        return;
    const QStringList parts = relative->split(u'/', Qt::SkipEmptyParts);
    const PendingChange change{root, root.physicalPath() + u'/' + parts.join(u'/'), newContent};
    QString folder = root.physicalPath();
    bool createsCommonParts = false;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const bool last = i == parts.size() - 1;
        // The folder itself, as it stands or as the change leaves it, and the
        // plain form of the rule, which holds whatever a commondir says.
        const bool plain = change.fileAfter(folder + QStringLiteral("/HEAD")) &&
                           change.folderAfter(folder + QStringLiteral("/objects")) &&
                           change.folderAfter(folder + QStringLiteral("/refs"));
        if (plain || change.makesGitFolder(folder))
            throw CodeApplyError::insideGitFolder(filePath);
        if (!last && (parts[i] == u"objects" || parts[i] == u"refs") && !change.exists(folder + u'/' + parts[i], true))
            createsCommonParts = true;
        folder += u'/' + parts[i];
    }
    // A new objects/ or refs/ folder may complete a git folder elsewhere in
    // the project whose commondir names the folder above it.
    if (!createsCommonParts)
        return;
    for (const QString &withCommonDir : foldersWithCommonDir(root))
        if (change.makesGitFolder(withCommonDir))
            throw CodeApplyError::insideGitFolder(filePath);
}

} // namespace tandro
