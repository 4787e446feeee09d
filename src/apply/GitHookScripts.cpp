// Reading hook managers' configuration files and hook stubs to find the scripts a commit runs.
#include "apply/GitHookScripts.h"

#include "base/ProjectRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandro::githooks {

namespace {

// A configuration file is read up to this size: larger ones are no
// manager's.
constexpr qint64 configurationByteLimit = 1024 * 1024;

// The words of a command line, without the quotes around them.
QStringList wordsOf(const QString &command)
{
    static const QRegularExpression word(QStringLiteral(R"re("([^"]*)"|'([^']*)'|([^\s"';&|()<>]+))re"));
    QStringList words;
    for (auto it = word.globalMatch(command); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        for (int group = 1; group <= 3; ++group)
            if (match.capturedLength(group) > 0)
                words.append(match.captured(group));
    }
    return words;
}

// The existing regular file of the working tree a word of a command names,
// relative to topLevel or absolute; empty when it names none (a program
// elsewhere on the system is nothing an answer could write).
QString scriptOf(const QString &word, const QString &topLevel)
{
    if (word.isEmpty() || word.startsWith(u'-') || word.contains(u'$') || word.contains(u'='))
        return {};
    const QString path = QDir::cleanPath(word.startsWith(u'/') ? word : topLevel + u'/' + word);
    if (!path.startsWith(topLevel + u'/'))
        return {};
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    return path;
}

// Husky v4's hook commands in its configuration object ({"hooks": {…}}).
QStringList huskyCommands(const QJsonObject &husky)
{
    QStringList commands;
    const QJsonObject hooks = husky.value(QStringLiteral("hooks")).toObject();
    for (auto it = hooks.constBegin(); it != hooks.constEnd(); ++it)
        commands.append(it.value().toString());
    return commands;
}

// The source folders a lefthook configuration names ("source_dir:",
// "source_dir_local:"), relative to the top.
QStringList lefthookSourceFolders(const QString &text)
{
    static const QRegularExpression setting(
        QStringLiteral(R"(^\s*source_dir(?:_local)?\s*:\s*["']?([^"'\s#]+)["']?)"),
        QRegularExpression::MultilineOption);
    QStringList folders;
    for (auto it = setting.globalMatch(text); it.hasNext();)
        folders.append(it.next().captured(1));
    return folders;
}

} // namespace

const QStringList &hookNames()
{
    static const QStringList names{
        QStringLiteral("applypatch-msg"),    QStringLiteral("pre-applypatch"),
        QStringLiteral("post-applypatch"),   QStringLiteral("pre-commit"),
        QStringLiteral("pre-merge-commit"),  QStringLiteral("prepare-commit-msg"),
        QStringLiteral("commit-msg"),        QStringLiteral("post-commit"),
        QStringLiteral("pre-rebase"),        QStringLiteral("post-checkout"),
        QStringLiteral("post-merge"),        QStringLiteral("pre-push"),
        QStringLiteral("pre-receive"),       QStringLiteral("update"),
        QStringLiteral("proc-receive"),      QStringLiteral("post-receive"),
        QStringLiteral("post-update"),       QStringLiteral("reference-transaction"),
        QStringLiteral("push-to-checkout"),  QStringLiteral("pre-auto-gc"),
        QStringLiteral("post-rewrite"),      QStringLiteral("sendemail-validate"),
        QStringLiteral("fsmonitor-watchman"), QStringLiteral("p4-changelist"),
        QStringLiteral("p4-prepare-changelist"), QStringLiteral("p4-post-changelist"),
        QStringLiteral("p4-pre-submit"),     QStringLiteral("post-index-change"),
    };
    return names;
}

// A hooks folder may lie in the project, where a fifo in a hook's place must
// not hold the reader.
QByteArray startOfRegularFile(const QString &path, qint64 bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    QByteArray start;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        start.resize(bytes);
        qsizetype filled = 0;
        while (filled < bytes) {
            const ssize_t got = ::read(fd, start.data() + filled, size_t(bytes - filled));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            filled += got;
        }
        start.truncate(filled);
    }
    ::close(fd);
    return start;
}

ManagedScripts managedScripts(const QString &hookFolder, const QString &topLevel)
{
    ManagedScripts managed;
    // A hooks folder named "_" holds stubs that run the file of the same name
    // in the folder above it.
    if (QFileInfo(hookFolder).fileName() == u"_") {
        const QString above = QFileInfo(hookFolder).path();
        for (const QString &name : hookNames())
            managed.files.append(above + u'/' + name);
    }
    if (topLevel.isEmpty())
        return managed;
    // Installed hooks that hand the commit to a manager reading its
    // configuration at the working tree's top. Only the start of a hook is
    // read: a manager's hook is a short script.
    bool preCommitFramework = false;
    bool lefthook = false;
    for (const QString &name : hookNames()) {
        const QByteArray start = startOfRegularFile(hookFolder + u'/' + name, 64 * 1024);
        if (start.contains("pre-commit.com") || start.contains("pre_commit")) {
            preCommitFramework = true;
            // The configuration the hook was installed with, when not the usual one.
            static const QRegularExpression configured(QStringLiteral("--config=([^\\s\"')]+)"));
            const QRegularExpressionMatch match = configured.match(QString::fromUtf8(start));
            if (match.hasMatch()) {
                const QString given = match.captured(1);
                managed.files.append(given.startsWith(u'/') ? given : topLevel + u'/' + given);
            }
        }
        if (start.contains("lefthook"))
            lefthook = true;
    }
    if (preCommitFramework)
        managed.files.append(topLevel + QStringLiteral("/.pre-commit-config.yaml"));
    if (lefthook) {
        static const char *const bases[] = {"lefthook", ".lefthook", "lefthook-local", ".lefthook-local",
                                            ".config/lefthook"};
        static const char *const extensions[] = {".yml", ".yaml", ".json", ".toml"};
        QStringList sources{QStringLiteral(".lefthook"), QStringLiteral(".lefthook-local")};
        for (const char *base : bases) {
            for (const char *extension : extensions) {
                const QString file = topLevel + u'/' + QLatin1String(base) + QLatin1String(extension);
                managed.files.append(file);
                // Its scripts live in its source folders.
                sources.append(lefthookSourceFolders(QString::fromUtf8(startOfRegularFile(file, configurationByteLimit))));
            }
        }
        for (QString folder : std::as_const(sources)) {
            while (folder.endsWith(u'/'))
                folder.chop(1);
            const QString path = folder.startsWith(u'/') ? folder : topLevel + u'/' + folder;
            if (!folder.isEmpty() && !managed.folders.contains(path))
                managed.folders.append(path);
        }
    }
    return managed;
}

QStringList scriptsNamedBy(const QStringList &configurationFiles, const QString &topLevel)
{
    static const QRegularExpression commandLine(QStringLiteral(R"(^\s*-?\s*(?:entry|run)\s*:\s*(.+)$)"),
                                                QRegularExpression::MultilineOption);
    QStringList scripts;
    const auto take = [&](const QString &command) {
        for (const QString &word : wordsOf(command))
            if (const QString script = scriptOf(word, topLevel); !script.isEmpty() && !scripts.contains(script))
                scripts.append(script);
    };
    for (const QString &file : configurationFiles) {
        const QByteArray bytes = startOfRegularFile(file, configurationByteLimit);
        if (bytes.isEmpty())
            continue;
        const QString name = QFileInfo(file).fileName();
        if (name == u"package.json" || name == u".huskyrc" || name == u".huskyrc.json") {
            const QJsonObject object = QJsonDocument::fromJson(bytes).object();
            const QJsonObject husky =
                name == u"package.json" ? object.value(QStringLiteral("husky")).toObject() : object;
            for (const QString &command : huskyCommands(husky))
                take(command);
            continue;
        }
        for (auto it = commandLine.globalMatch(QString::fromUtf8(bytes)); it.hasNext();)
            take(it.next().captured(1));
    }
    return scripts;
}

bool isHuskyConfigurationName(const QString &fileName)
{
    static const QStringList names{QStringLiteral(".huskyrc"),      QStringLiteral(".huskyrc.json"),
                                   QStringLiteral(".huskyrc.yaml"), QStringLiteral(".huskyrc.yml"),
                                   QStringLiteral(".huskyrc.js"),   QStringLiteral(".huskyrc.cjs"),
                                   QStringLiteral("husky.config.js"), QStringLiteral("husky.config.cjs")};
    return names.contains(fileName);
}

bool configuresHusky(const QString &packageJson)
{
    const QJsonDocument document = QJsonDocument::fromJson(packageJson.toUtf8());
    if (document.isObject())
        return document.object().contains(QStringLiteral("husky"));
    // Text that does not parse (a half-written file) is judged by its words.
    static const QRegularExpression key(QStringLiteral(R"("husky"\s*:)"));
    return key.match(packageJson).hasMatch();
}

QStringList nestedRepositories(const QString &folder, qsizetype limit, qsizetype budget)
{
    QStringList found;
    const std::shared_ptr<const ProjectRoot> root = ProjectRoot::open(folder);
    if (!root)
        return found;
    // Breadth first: the nearest repositories are found first.
    QStringList pending{root->physicalPath()};
    for (qsizetype next = 0; next < pending.size() && budget > 0 && found.size() < limit; ++next) {
        const QString current = pending.at(next);
        const std::optional<std::vector<ProjectFolderEntry>> entries = root->list(current);
        if (!entries)
            continue;
        QStringList below;
        bool holdsRepository = false;
        for (const ProjectFolderEntry &entry : *entries) {
            if (--budget <= 0)
                break;
            const QString name = QFile::decodeName(QByteArray::fromStdString(entry.name));
            if (name == u".git")
                holdsRepository = next > 0;
            else if (entry.type == DT_DIR)
                below.append(current + u'/' + name);
        }
        if (holdsRepository)
            found.append(current);
        pending.append(below);
    }
    return found;
}

} // namespace tandro::githooks
