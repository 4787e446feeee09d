// Committing the ticked files as the index holds them, and the index file
// itself: where it is, a copy to put back, a lock another git left.
#include "apply/GitService.h"

#include "apply/GitProcess.h"
#include "apply/GitWorkTreeFiles.h"

#include "base/Process.h"

#include <QFile>
#include <QSet>
#include <QUuid>

#include <limits>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandro {

namespace {

// One staged change as "diff --cached --raw -z --no-renames" lists it.
struct StagedEntry {
    // The entry HEAD has ("000000" and a null name when it has none).
    QByteArray headMode;
    QByteArray headObject;
    QByteArray path;
};

// ":<old mode> <new mode> <old object> <new object> <status>\0<path>\0" per change.
QList<StagedEntry> parseRawEntries(const QByteArray &output)
{
    QList<StagedEntry> entries;
    const QList<QByteArray> fields = output.split('\0');
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
        const QList<QByteArray> meta = fields[i].mid(1).split(' ');
        if (!fields[i].startsWith(':') || meta.size() < 5)
            break;
        entries.append({meta[0], meta[2], fields[i + 1]});
    }
    return entries;
}

// Writes all of bytes to fd, again after an interrupted write; false when
// it cannot.
bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t wrote = ::write(fd, data, size_t(left));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        data += wrote;
        left -= wrote;
    }
    return true;
}

// Writes bytes into a new file; false when it cannot.
bool writeNewFile(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, bytes);
    return ::close(fd) == 0 && written;
}

// A copy of the index beside it, removed (with a lock git may have left on
// it) when this goes.
class TemporaryIndex {
public:
    explicit TemporaryIndex(const QString &index)
        : m_path(index + QStringLiteral(".tandro-") + QUuid::createUuid().toString(QUuid::Id128))
    {
    }
    TemporaryIndex(const TemporaryIndex &) = delete;
    TemporaryIndex &operator=(const TemporaryIndex &) = delete;
    ~TemporaryIndex()
    {
        const QByteArray name = QFile::encodeName(m_path);
        ::unlink(name.constData());
        ::unlink((name + ".lock").constData());
    }
    const QString &path() const { return m_path; }

private:
    QString m_path;
};

// Runs a writing git command on a given index file.
QCoro::Task<void> runOnIndex(QStringList arguments, QString topLevel, QString index, std::stop_token stop,
                             std::optional<QByteArray> input = std::nullopt)
{
    ProcessSpec spec = gitprocess::gitProcess(std::move(arguments), std::move(topLevel));
    spec.environment.insert(QStringLiteral("GIT_INDEX_FILE"), std::move(index));
    spec.stdinData = std::move(input);
    const ProcessResult result = co_await runProcess(std::move(spec), std::move(stop));
    gitprocess::throwOnFailure(result);
}

} // namespace

QCoro::Task<void> GitService::commitFiles(QList<GitFileChange> files, QString message, QString topLevel,
                                          std::stop_token stop)
{
    QSet<QByteArray> chosen;
    for (const GitFileChange &file : std::as_const(files))
        for (const QByteArray &name : gitNamesOfChange(file, topLevel))
            chosen.insert(name);
    // The message is one argument, never seen by a shell. Quiet: the summary
    // git would print (a line per new file) is never shown, and for a
    // hundred thousand files it takes longer than the commit.
    QStringList arguments{QStringLiteral("commit"), QStringLiteral("--quiet"), QStringLiteral("-m"), std::move(message)};

    // The staged changes of the files not ticked: what the commit must leave out.
    const QList<QString> drivers = co_await gitprocess::filterDriversToTurnOff(topLevel, stop);
    QStringList stagedArguments{QStringLiteral("diff"),  QStringLiteral("--cached"),    QStringLiteral("--raw"),
                                QStringLiteral("-z"),    QStringLiteral("--no-abbrev"), QStringLiteral("--no-renames")};
    QList<StagedEntry> others =
        parseRawEntries(co_await gitprocess::readWithout(std::move(stagedArguments), topLevel, drivers, stop));
    others.removeIf([&chosen](const StagedEntry &entry) { return chosen.contains(entry.path); });
    // The index is the commit: committed as it stands, in time linear in the
    // count. A merge, cherry-pick or revert under way is concluded so too.
    if (others.isEmpty()) {
        co_await executeGitBytes(std::move(arguments), std::move(topLevel), std::move(stop));
        co_return;
    }
    if (const std::optional<GitOperation> operation = co_await operationUnderWay(topLevel, stop);
        operation && *operation != GitOperation::rebase) {
        const QString what = *operation == GitOperation::merge        ? QStringLiteral("merge")
                             : *operation == GitOperation::cherryPick ? QStringLiteral("cherry-pick")
                                                                      : QStringLiteral("revert");
        throw GitError::commandFailed(QStringLiteral("cannot do a partial commit during a %1: its commit takes "
                                                     "every staged file, so tick them all")
                                          .arg(what));
    }
    // A copy of the index (its records of the files' states kept, so git
    // reads no file again) with the other files' staged changes taken back
    // to HEAD's; the commit is made from it. The index itself keeps every
    // staged change: the ticked ones now match the new commit.
    const QString index = co_await indexPath(topLevel, stop);
    const TemporaryIndex copy(index);
    const std::optional<QByteArray> bytes =
        worktree::readFileBytes(QFile::encodeName(index), std::numeric_limits<qint64>::max() - 1);
    if (!bytes || !writeNewFile(QFile::encodeName(copy.path()), *bytes))
        throw Error(QStringLiteral("Could not copy the index: ") + index);
    QByteArray entries;
    for (const StagedEntry &entry : std::as_const(others)) {
        // Mode 0 takes out an entry HEAD does not have.
        const QByteArray mode = entry.headMode.count('0') == entry.headMode.size() ? QByteArray("0") : entry.headMode;
        entries += mode + ' ' + entry.headObject + '\t' + entry.path + '\0';
    }
    QStringList update{QStringLiteral("update-index"), QStringLiteral("-z"), QStringLiteral("--index-info")};
    co_await runOnIndex(std::move(update), topLevel, copy.path(), stop, entries);
    co_await runOnIndex(std::move(arguments), std::move(topLevel), copy.path(), std::move(stop));
}

QCoro::Task<QString> GitService::indexPath(QString topLevel, std::stop_token stop)
{
    QStringList arguments{QStringLiteral("rev-parse"), QStringLiteral("--git-path"), QStringLiteral("index")};
    QString path = (co_await executeGitCommand(std::move(arguments), topLevel, std::move(stop))).trimmed();
    if (path.isEmpty())
        throw GitError::notARepository();
    // Relative to the folder git ran in; never handed to Qt's file classes as given.
    if (!path.startsWith(QLatin1Char('/')))
        path = topLevel + QLatin1Char('/') + path;
    co_return path;
}

QCoro::Task<QString> GitService::staleLockText(QString topLevel, std::stop_token stop)
{
    const QString lock = co_await indexPath(std::move(topLevel), std::move(stop)) + QStringLiteral(".lock");
    struct stat status {};
    if (::lstat(QFile::encodeName(lock).constData(), &status) != 0)
        co_return QString();
    // What git itself says when it finds the lock.
    co_return QStringLiteral("Unable to create '%1': File exists.\n\nAnother git process seems to be running in this "
                             "repository. Please make sure all processes are terminated then try again. If it still "
                             "fails, a git process may have crashed in this repository earlier: remove the file "
                             "manually to continue.")
        .arg(lock);
}

QCoro::Task<GitIndexSnapshot> GitService::snapshotIndex(QString topLevel, std::stop_token stop)
{
    const QString path = co_await indexPath(std::move(topLevel), std::move(stop));
    GitIndexSnapshot snapshot{path, std::nullopt};
    const QByteArray name = QFile::encodeName(path);
    if (struct stat status {}; ::lstat(name.constData(), &status) == 0) {
        snapshot.bytes = worktree::readFileBytes(name, std::numeric_limits<qint64>::max() - 1);
        if (!snapshot.bytes)
            throw Error(QStringLiteral("Could not read the index: ") + path);
    }
    co_return snapshot;
}

void GitService::restoreIndex(const GitIndexSnapshot &snapshot)
{
    const QByteArray index = QFile::encodeName(snapshot.indexPath);
    const QByteArray lock = index + ".lock";
    // The lock is git's own: while another git holds it, the index is left
    // alone. Private until it is complete; then it takes the index's mode.
    const int fd = ::open(lock.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw Error(QStringLiteral("Could not lock the index: ") + snapshot.indexPath);
    bool written = true;
    if (snapshot.bytes) {
        written = writeAll(fd, *snapshot.bytes) && ::fsync(fd) == 0;
        struct stat current {};
        const mode_t mode = ::stat(index.constData(), &current) == 0 ? (current.st_mode & 07777) : mode_t(0644);
        written = written && ::fchmod(fd, mode) == 0;
    }
    written = ::close(fd) == 0 && written;
    if (written && snapshot.bytes)
        written = ::rename(lock.constData(), index.constData()) == 0;
    else if (written)
        written = (::unlink(index.constData()) == 0 || errno == ENOENT) && ::unlink(lock.constData()) == 0;
    if (!written) {
        ::unlink(lock.constData());
        throw Error(QStringLiteral("Could not write the index: ") + snapshot.indexPath);
    }
}

} // namespace tandro
