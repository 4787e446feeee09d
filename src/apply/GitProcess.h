// How git is started: its arguments and environment, and what a read-only call is kept from running.
#pragma once

#include "base/Process.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <stop_token>

// How the git service starts git: the child's arguments and environment, and
// what a reader is kept from running. Used by the git service and the look-up
// of git's own files only.
//
// A reader (status, diff, rev-parse, log, show, ls-files, cat-file, stash
// list, a config look-up, …) runs without optional locks, without the
// file-system monitor, without hooks and without writing the index (a
// stat-dirty index is compared in memory only), without checking a
// signature (which runs the configured gpg program),
// never enters a submodule's working tree (`--ignore-submodules=dirty`: a
// submodule's files would be compared through the submodule's own
// configuration, which names programs nobody looked at), and a diff runs no
// external diff, textconv or signature program. Before a reader that may
// pass files through a filter runs, every filter driver that a configuration
// file of the repository's names is turned off: a setting whose scope is
// local or worktree, or whose file lies in the folder git runs in, in the
// repository's working tree or in its git folders, whichever layer names it
// (a global file inside the project, GIT_CONFIG_GLOBAL naming one, an
// included file). Filters from the user's own global and system files
// outside all of them (git-lfs) keep running.
namespace tandro::gitprocess {

// Output beyond this is not parsed: a cut-off list would look complete.
constexpr qint64 outputLimit = 256LL * 1024 * 1024;

// Whether the command only reads.
bool isReadOnly(const QStringList &arguments);

// The options that come before every reader's command: no file-system
// monitor, no hook (core.hooksPath=/dev/null), no refresh of the index
// that a diff would write (diff.autoRefreshIndex=false) and no check of
// signatures (log.showSignature=false: it runs gpg.program, for a "stash
// list" too).
const QStringList &readerOptions();

// A git child in folder: its repository is the one the folder lies in, never
// one the application's environment names, and paths are literal unless the
// caller turns that off. A reader gets its safe options.
ProcessSpec gitProcess(QStringList arguments, QString folder, bool literalPathspecs = true);

// A rev-parse that asks where the repository's own hooks live ("--git-path
// hooks" follows core.hooksPath): a reader without the hooks override, which
// would be its answer. rev-parse runs no hook.
ProcessSpec hooksQuestionProcess(QStringList arguments, QString folder);

// A reader's process: one that may filter gets the repository's filter
// drivers turned off first (one or two more git calls). Throws as the
// service's calls do.
QCoro::Task<ProcessSpec> readerProcess(QStringList arguments, QString folder, std::stop_token stop);

// The same in two steps, for the readers of one answer (the two counts of a
// listing): the drivers to turn off, asked once, and each reader's process
// without them.
QCoro::Task<QList<QString>> filterDriversToTurnOff(QString folder, std::stop_token stop);
ProcessSpec readerProcessWithout(QStringList arguments, QString folder, const QList<QString> &drivers);
// Runs such a reader and gives its output; throws as the service's calls do.
QCoro::Task<QByteArray> readWithout(QStringList arguments, QString folder, QList<QString> drivers,
                                    std::stop_token stop);

// Why git failed, as it said: its error output, else its standard output,
// else how it ended ("git exited with code N").
QString failureReason(const ProcessResult &result);
// Launch failures carry the reason; a non-zero exit carries git's reason.
void throwOnFailure(const ProcessResult &result);
// The same, and output beyond outputLimit fails too.
void throwOnFailureOrTruncation(const ProcessResult &result);

// Whether git ran and ended with the code.
bool answered(const ProcessResult &result, int code);

// The canonical form of an existing path; the path cleaned when it does not exist.
QString canonicalOrClean(const QString &path);
// Whether path is folder or lies below it (both canonical, absolute).
bool liesIn(const QString &path, const QString &folder);

} // namespace tandro::gitprocess
