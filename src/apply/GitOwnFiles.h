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
    // names, at the working tree's top.
    QStringList hookScripts;
    // Every configuration file git reads or would read once it exists: those
    // it lists settings from, those include.path and includeIf name, the
    // global ($GIT_CONFIG_GLOBAL, ~/.gitconfig) and XDG configuration files
    // and the global attributes file.
    QStringList configurationFiles;

    // Whether the file (an absolute path) lies in one of the git folders.
    bool isInGitFolder(const QString &path) const;
    // What git does with the file (an absolute path) whose new text is given:
    // a hook, a script a hook manager runs, a configuration file (also ".gitmodules", and a
    // ".gitattributes" that names a filter or merge driver), or nothing (also
    // for a file in a git folder, which is never written).
    GitFileRole roleOf(const QString &path, const QString &newText) const;
};

// Asks git in the project folder. A question git cannot answer (no
// repository there) adds nothing; only a stop throws (CancelledError).
QCoro::Task<GitOwnFiles> findGitOwnFiles(QString projectPath, std::stop_token stop = {});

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
