#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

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

enum class GitFileRole { ordinary, hook, configuration };

struct GitOwnFiles {
    // The repository's git folder and common folder (canonical paths).
    QStringList gitFolders;
    // The folder git runs hooks from ("rev-parse --git-path hooks", which
    // follows core.hooksPath).
    QStringList hookFolders;
    // Every configuration file git reads or would read once it exists: those
    // it lists settings from, those include.path and includeIf name, the
    // global ($GIT_CONFIG_GLOBAL, ~/.gitconfig) and XDG configuration files
    // and the global attributes file.
    QStringList configurationFiles;

    // Whether the file (an absolute path) lies in one of the git folders.
    bool isInGitFolder(const QString &path) const;
    // What git does with the file (an absolute path) whose new text is given:
    // a hook, a configuration file (also ".gitmodules", and a
    // ".gitattributes" that names a filter or merge driver), or nothing (also
    // for a file in a git folder, which is never written).
    GitFileRole roleOf(const QString &path, const QString &newText) const;
};

// Asks git in the project folder. A question git cannot answer (no
// repository there) adds nothing; only a stop throws (CancelledError).
QCoro::Task<GitOwnFiles> findGitOwnFiles(QString projectPath, std::stop_token stop = {});

// "This change edits a git hook: it runs at your next commit", or the same
// for a configuration file; empty for an ordinary file.
QString gitRoleNotice(GitFileRole role);

// Throws CodeApplyError::insideGitFolder (naming filePath) when the located
// file lies in one of git's folders, or in a folder of the project that holds
// (or with this file would hold) HEAD, objects/ and refs/: a repository git
// would find and use, whatever the folder is called.
void refuseGitOwnedLocation(const GitOwnFiles &files, const ProjectRoot &root, const ProjectFileLocation &location,
                            const QString &filePath);

} // namespace tandro
