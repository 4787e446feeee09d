// Building git's arguments and environment, disabling untrusted filters for readers, and reading failures.
#include "apply/GitProcess.h"

#include "apply/GitService.h"
#include "base/Text.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace tandro::gitprocess {

namespace {

const QString gitProgram = QStringLiteral("/usr/bin/git");

// Readers that may pass the work tree's files through the repository's clean
// filters (to compare them with the index) or show a diff.
bool mayFilter(const QStringList &arguments)
{
    static const QSet<QString> filtering{QStringLiteral("status"), QStringLiteral("diff"), QStringLiteral("log"),
                                         QStringLiteral("show"), QStringLiteral("ls-files")};
    return !arguments.isEmpty() && filtering.contains(arguments.first());
}

// One setting as `git config --show-scope --show-origin -z` lists it.
struct ListedSetting {
    QByteArray scope;
    // The file it came from as git names it (relative to the working
    // tree's top, where git works), empty when it came from no file.
    QString file;
    QByteArray key;
};

// "scope\0origin\0key\nvalue\0" per setting.
QList<ListedSetting> parseListing(const QByteArray &output)
{
    QList<ListedSetting> settings;
    QList<QByteArray> fields = output.split('\0');
    for (qsizetype i = 0; i + 2 < fields.size(); i += 3) {
        ListedSetting setting;
        setting.scope = fields[i];
        const QByteArray &origin = fields[i + 1];
        if (origin.startsWith("file:"))
            setting.file = QFile::decodeName(origin.mid(5));
        const QByteArray &entry = fields[i + 2];
        setting.key = entry.left(entry.indexOf('\n'));
        settings.append(std::move(setting));
    }
    return settings;
}

// The folders whose configuration is the repository's: the folder git runs
// in, the working tree's top and the git folders, canonical. Nothing when
// git cannot say (a bare repository, a line feed in a name): then no file
// is trusted.
QCoro::Task<std::optional<QStringList>> repositoryFolders(QString folder, std::stop_token stop)
{
    QStringList arguments{QStringLiteral("rev-parse"), QStringLiteral("--path-format=absolute"),
                          QStringLiteral("--show-toplevel"), QStringLiteral("--git-dir"),
                          QStringLiteral("--git-common-dir")};
    const ProcessResult result = co_await runProcess(gitProcess(std::move(arguments), folder), std::move(stop));
    result.throwIfCancelled();
    if (!answered(result, 0))
        co_return std::nullopt;
    QList<QByteArray> lines = result.standardOutput.split('\n');
    if (lines.size() != 4 || !lines.last().isEmpty())
        co_return std::nullopt;
    lines.removeLast();
    QStringList folders{canonicalOrClean(folder)};
    for (const QByteArray &line : std::as_const(lines))
        folders.append(canonicalOrClean(QFile::decodeName(line)));
    co_return folders;
}

// The filter drivers a configuration file of the repository's names a clean,
// smudge or process program for (see the header). Read as every reader runs.
QCoro::Task<QList<QString>> untrustedFilterDrivers(QString folder, std::stop_token stop)
{
    QStringList arguments{QStringLiteral("config"), QStringLiteral("--show-scope"), QStringLiteral("--show-origin"),
                          QStringLiteral("-z"), QStringLiteral("--get-regexp"),
                          QStringLiteral("^filter\\..*\\.(clean|smudge|process)$")};
    ProcessSpec spec = gitProcess(std::move(arguments), folder);
    const ProcessResult result = co_await runProcess(std::move(spec), stop);
    result.throwIfCancelled();
    // 1: no such key.
    if (answered(result, 1))
        co_return QList<QString>{};
    throwOnFailureOrTruncation(result);
    const QList<ListedSetting> settings = parseListing(result.standardOutput);

    std::optional<QStringList> repository;
    bool asked = false;
    QList<QString> names;
    for (const ListedSetting &setting : settings) {
        const qsizetype lastDot = setting.key.lastIndexOf('.');
        if (!setting.key.startsWith("filter.") || lastDot <= 7)
            continue;
        // Handed to git in the environment, which carries text only: a name
        // that is not UTF-8 could not be turned off, so nothing is read.
        const std::optional<QString> name = text::decodeUtf8Strict(setting.key.mid(7, lastDot - 7));
        if (!name)
            throw GitError::commandFailed(QStringLiteral("a filter driver's name is not UTF-8"));
        if (names.contains(*name))
            continue;
        bool trusted = (setting.scope == "global" || setting.scope == "system") && !setting.file.isEmpty();
        if (trusted) {
            if (!asked) {
                repository = co_await repositoryFolders(folder, stop);
                asked = true;
            }
            // The folders are the one git ran in, then the working tree's top.
            const QString base = repository ? repository->at(1) : folder;
            const QString file =
                canonicalOrClean(setting.file.startsWith(u'/') ? setting.file : base + u'/' + setting.file);
            trusted = repository.has_value();
            for (const QString &place : repository.value_or(QStringList()))
                trusted = trusted && !liesIn(file, place);
        }
        if (!trusted)
            names.append(*name);
    }
    co_return names;
}

// Turns the drivers off for one reader: an empty program is no program, and
// a driver that is not required lets git use the file as it is. Given as
// GIT_CONFIG_KEY_<n>/GIT_CONFIG_VALUE_<n> pairs, which take a name with any
// character ("-c" ends the name at its first "=").
void withoutFilters(ProcessSpec &spec, const QList<QString> &drivers)
{
    int count = 0;
    for (const QString &driver : drivers) {
        for (const char *setting : {"clean", "smudge", "process", "required"}) {
            const QString number = QString::number(count++);
            spec.environment.insert(QStringLiteral("GIT_CONFIG_KEY_") + number,
                                    QStringLiteral("filter.") + driver + u'.' + QLatin1String(setting));
            spec.environment.insert(QStringLiteral("GIT_CONFIG_VALUE_") + number,
                                    qstrcmp(setting, "required") == 0 ? QStringLiteral("false") : QString());
        }
    }
    if (count > 0)
        spec.environment.insert(QStringLiteral("GIT_CONFIG_COUNT"), QString::number(count));
}

} // namespace

bool isReadOnly(const QStringList &arguments)
{
    static const QSet<QString> readers{QStringLiteral("status"),    QStringLiteral("diff"),
                                       QStringLiteral("rev-parse"), QStringLiteral("log"),
                                       QStringLiteral("show"),      QStringLiteral("ls-files"),
                                       QStringLiteral("cat-file"),  QStringLiteral("check-ref-format")};
    if (arguments.isEmpty())
        return false;
    if (arguments.first() == u"stash")
        return arguments.size() > 1 && (arguments.at(1) == u"list" || arguments.at(1) == u"show");
    // A listing or a look-up of settings; never one that sets or removes one.
    if (arguments.first() == u"config") {
        static const QSet<QString> lookUps{QStringLiteral("--list"), QStringLiteral("-l"), QStringLiteral("--get"),
                                           QStringLiteral("--get-all"), QStringLiteral("--get-regexp")};
        return std::any_of(arguments.cbegin() + 1, arguments.cend(),
                           [](const QString &argument) { return lookUps.contains(argument); });
    }
    return readers.contains(arguments.first());
}

const QStringList &readerOptions()
{
    // No monitor program; no hook: a hooks folder under /dev/null can hold
    // none, whoever else uses the machine; and no write of the index. A diff
    // would otherwise refresh a stat-dirty index (a copied or unpacked
    // repository) and write it, optional locks or not, and writing it runs
    // the post-index-change hook. No signature is checked either: any
    // command that lists commits ("stash list" too) would run the
    // repository's gpg.program under log.showSignature.
    static const QStringList options{QStringLiteral("-c"), QStringLiteral("core.fsmonitor=false"),
                                     QStringLiteral("-c"), QStringLiteral("core.hooksPath=/dev/null"),
                                     QStringLiteral("-c"), QStringLiteral("diff.autoRefreshIndex=false"),
                                     QStringLiteral("-c"), QStringLiteral("log.showSignature=false")};
    return options;
}

// Why git failed, as git said it: its error output, else what it printed
// (some commands give their reason there), else its exit code. Shown only,
// so bytes that are not UTF-8 become replacement characters.
QString failureReason(const ProcessResult &result)
{
    for (const QByteArray *said : {&result.standardError, &result.standardOutput}) {
        const QString reason = QString::fromUtf8(*said).trimmed();
        if (!reason.isEmpty())
            return reason;
    }
    if (result.timedOut)
        return QStringLiteral("git did not finish in time");
    if (result.exitStatus != ProcessExitStatus::normal)
        return QStringLiteral("git ended abnormally");
    return QStringLiteral("git exited with code %1").arg(result.exitCode);
}

bool answered(const ProcessResult &result, int code)
{
    return !result.failedToStart && !result.timedOut && result.exitStatus == ProcessExitStatus::normal &&
           result.exitCode == code;
}

void throwOnFailure(const ProcessResult &result)
{
    result.throwIfCancelled();
    if (result.failedToStart)
        throw Error(result.errorMessage);
    if (result.timedOut || result.exitStatus != ProcessExitStatus::normal || result.exitCode != 0)
        throw GitError::commandFailed(failureReason(result));
}

void throwOnFailureOrTruncation(const ProcessResult &result)
{
    throwOnFailure(result);
    if (result.stdoutTruncated)
        throw GitError::commandFailed(QStringLiteral("output larger than %1 bytes").arg(outputLimit));
}

QString canonicalOrClean(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

bool liesIn(const QString &path, const QString &folder)
{
    if (folder.isEmpty())
        return false;
    if (folder == u"/")
        return true;
    return path == folder || path.startsWith(folder + u'/');
}

ProcessSpec gitProcess(QStringList arguments, QString folder, bool literalPathspecs)
{
    ProcessSpec spec;
    spec.program = gitProgram;
    spec.workingDirectory = std::move(folder);
    spec.removedEnvironment = GitService::repositoryEnvironment();
    // Every path handed to git names that one file or folder: "[", "*" and "?"
    // in a name are never wildcards that reach other files.
    if (literalPathspecs)
        spec.environment.insert(QStringLiteral("GIT_LITERAL_PATHSPECS"), QStringLiteral("1"));
    else
        spec.removedEnvironment.append(QStringLiteral("GIT_LITERAL_PATHSPECS"));
    if (isReadOnly(arguments)) {
        spec.environment.insert(QStringLiteral("GIT_OPTIONAL_LOCKS"), QStringLiteral("0"));
        const QString command = arguments.first();
        // A diff that reads shows the text as stored: no external diff program
        // (diff.external, diff.<driver>.command), no textconv program, no
        // signature check (log.showSignature runs gpg.program).
        static const QSet<QString> diffs{QStringLiteral("diff"), QStringLiteral("log"), QStringLiteral("show")};
        qsizetype at = 1;
        if (diffs.contains(command)) {
            arguments.insert(at++, QStringLiteral("--no-ext-diff"));
            arguments.insert(at++, QStringLiteral("--no-textconv"));
            if (command != u"diff")
                arguments.insert(at++, QStringLiteral("--no-show-signature"));
        }
        // A submodule's working tree would be compared by a git of its own,
        // under the submodule's configuration: a submodule shows only when
        // its commit changed.
        if (diffs.contains(command) || command == u"status")
            arguments.insert(at, QStringLiteral("--ignore-submodules=dirty"));
        arguments = readerOptions() + arguments;
    }
    spec.arguments = std::move(arguments);
    spec.outputLimit = outputLimit;
    return spec;
}

ProcessSpec hooksQuestionProcess(QStringList arguments, QString folder)
{
    ProcessSpec spec = gitProcess(std::move(arguments), std::move(folder));
    const qsizetype at = spec.arguments.indexOf(QStringLiteral("core.hooksPath=/dev/null"));
    if (at > 0)
        spec.arguments.remove(at - 1, 2);
    return spec;
}

QCoro::Task<ProcessSpec> readerProcess(QStringList arguments, QString folder, std::stop_token stop)
{
    const bool filters = isReadOnly(arguments) && mayFilter(arguments);
    ProcessSpec spec = gitProcess(std::move(arguments), folder);
    if (filters)
        withoutFilters(spec, co_await untrustedFilterDrivers(std::move(folder), std::move(stop)));
    co_return spec;
}

QCoro::Task<QList<QString>> filterDriversToTurnOff(QString folder, std::stop_token stop)
{
    co_return co_await untrustedFilterDrivers(std::move(folder), std::move(stop));
}

ProcessSpec readerProcessWithout(QStringList arguments, QString folder, const QList<QString> &drivers)
{
    const bool filters = isReadOnly(arguments) && mayFilter(arguments);
    ProcessSpec spec = gitProcess(std::move(arguments), std::move(folder));
    if (filters)
        withoutFilters(spec, drivers);
    return spec;
}

QCoro::Task<QByteArray> readWithout(QStringList arguments, QString folder, QList<QString> drivers,
                                    std::stop_token stop)
{
    ProcessSpec spec = readerProcessWithout(std::move(arguments), std::move(folder), drivers);
    const ProcessResult result = co_await runProcess(std::move(spec), std::move(stop));
    throwOnFailureOrTruncation(result);
    co_return result.standardOutput;
}

} // namespace tandro::gitprocess
