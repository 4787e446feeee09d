// What hook managers run from a repository's hooks, read from their files without running anything.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What hook managers run from a repository's hooks, read from the hooks and
// the managers' configuration files: the part of GitOwnFiles that knows the
// managers (Husky, the pre-commit framework, lefthook). Paths are absolute;
// nothing here runs a program.
namespace tandro::githooks {

// The names git runs hooks by.
const QStringList &hookNames();

// The first bytes of a regular file (never blocking on a fifo); empty for
// anything else.
QByteArray startOfRegularFile(const QString &path, qint64 bytes);

// What the hooks in hookFolder hand the commit to, with topLevel the working
// tree's top (empty for none).
struct ManagedScripts {
    // Files that run: with a hooks folder named "_" (Husky v9's stubs run the
    // file of the same name in the folder above), the files there named as
    // hooks; with the pre-commit framework's hook, its .pre-commit-config.yaml
    // (or the file its --config names); with lefthook's, lefthook.yml and its
    // other names at the top; with Husky v4's, its .huskyrc files.
    QStringList files;
    // Folders every file of which may run: lefthook's script folders
    // (.lefthook, .lefthook-local, or the source_dir its configuration names).
    QStringList folders;
};
ManagedScripts managedScripts(const QString &hookFolder, const QString &topLevel);

// The scripts a hook manager's configuration names to run, as files of the
// working tree that exist: the words of a pre-commit hook's "entry:" and of
// lefthook's "run:", and of Husky v4's hook commands (a package.json's
// "husky" or a .huskyrc in JSON), read from the files given (those that
// exist). A relative word is taken from topLevel.
QStringList scriptsNamedBy(const QStringList &configurationFiles, const QString &topLevel);

// Husky v4's own configuration files, by name (".huskyrc", "husky.config.js", …).
bool isHuskyConfigurationName(const QString &fileName);
// Whether a package.json's text configures Husky (a top-level "husky" key).
bool configuresHusky(const QString &packageJson);

// The folders below `folder` that hold a repository of their own (a ".git"
// folder or file), nearest first: at most `limit` of them, and at most
// `budget` entries looked at. Links are not followed. For a worker thread.
QStringList nestedRepositories(const QString &folder, qsizetype limit = 32, qsizetype budget = 200000);

} // namespace tandro::githooks
