// GitOwnFiles: the project files git itself keeps, runs or reads, found by asking git, not by names.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stop_token>

// The files of a project that git itself keeps, runs or reads as its
// configuration, found by asking git rather than by their usual names: a
// repository's folder may be called ".repo" or ".bare", its hooks may live in
// ".husky", and a dotfiles project holds the user's global configuration.
//
// An answer never writes into a git folder (refuseGitOwnedLocation). A hook or
// configuration file that legitimately lies in the project (roleOf) is never
// written by Auto-Apply: its change waits for the user's own Apply, with the
// notice (gitRoleNotice) on its card.
namespace tandro {

class ProjectRoot;
struct ProjectFileLocation;

// In the order of their notices' weight: a hook's wins.
enum class GitFileRole { ordinary, hook, hookScript, configuration };

struct GitOwnFiles {
    // The repository's git folder and common folder (canonical paths).
    QStringList gitFolders;
    // The folder git runs hooks from ("rev-parse --git-path hooks", which
    // follows core.hooksPath).
    QStringList hookFolders;
    // The files a hook manager runs from those hooks: with a hooks folder
    // named "_" (its stubs run the file of the same name in the folder
    // above), the files there named as git hooks; with a pre-commit
    // framework's hook installed, its .pre-commit-config.yaml (or the file
    // its --config names); with lefthook's, lefthook.yml and its other
    // names, at the working tree's top; and the scripts those
    // configurations (and Husky v4's in package.json or .huskyrc) name to
    // run.
    QStringList hookScripts;
    // Folders every file of which a hook manager may run: lefthook's script
    // folders (.lefthook, .lefthook-local, or its source_dir).
    QStringList hookScriptFolders;
    // Every configuration file git reads or would read once it exists: those
    // it lists settings from, those include.path and includeIf name, the
    // global ($GIT_CONFIG_GLOBAL, ~/.gitconfig) and XDG configuration files
    // and the global attributes file.
    QStringList configurationFiles;

    // Whether the file (an absolute path) lies in one of the git folders.
    bool isInGitFolder(const QString &path) const;
    // What git does with the file (an absolute path) given its text after
    // the change (none for a removal) and before it (none for a new file):
    // a hook, a script a hook manager runs (also Husky v4's .huskyrc files
    // and a package.json that configures Husky), a configuration file (also
    // ".gitmodules", ".lfsconfig", and a ".gitattributes" that names a filter
    // or merge driver), or nothing (also for a file in a git folder, which is
    // never written). Either text counts: a change that takes a filter out
    // of .gitattributes is held as one that puts one in.
    GitFileRole roleOf(const QString &path, const std::optional<QString> &newText,
                       const std::optional<QString> &oldText = std::nullopt) const;
    // Whether roleOf looks at the texts of a file by this path (a
    // .gitattributes, a package.json): only then need they be read.
    static bool judgesByText(const QString &path);
};

// How far findGitOwnFiles looks: the project's repository, or also the
// repositories nested in the project (their hooks folders, wherever their
// own configuration puts them, and their hook managers' scripts), found by
// a bounded walk of the project on a worker thread.
enum class GitOwnFilesScope { repository, withNestedRepositories };

// Asks git in the project folder. A question git cannot answer (no
// repository there) adds nothing; only a stop throws (CancelledError).
QCoro::Task<GitOwnFiles> findGitOwnFiles(QString projectPath, std::stop_token stop = {},
                                         GitOwnFilesScope scope = GitOwnFilesScope::repository);

// "This change edits a git hook: it runs at your next commit", or the same
// for a hook manager's script or a configuration file; empty for an
// ordinary file.
QString gitRoleNotice(GitFileRole role);

// Throws CodeApplyError::insideGitFolder (naming filePath) when the located
// file lies in one of git's folders, or when a folder of the project is, or
// with this change would be, one git takes for a git folder whatever it is
// called: one that holds HEAD, and objects/ and refs/ itself or in the folder
// its commondir file names. Checked against the project as it stands before
// each change, so the change that would complete such a folder is refused
// in whichever order the others came. newContent is what the change writes
// (a commondir's target is read from it); nothing when it removes the file
// or is not known yet.
void refuseGitOwnedLocation(const GitOwnFiles &files, const ProjectRoot &root, const ProjectFileLocation &location,
                            const QString &filePath, const std::optional<QByteArray> &newContent = std::nullopt);

} // namespace tandro
