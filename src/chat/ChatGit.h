// ChatGit: the commit dialog's side of the chat: changed files, staging, commits, stashes and previews.
#pragma once

#include "apply/GitService.h"
#include "base/Observable.h"
#include "chat/ChatServices.h"
#include "model/GitFileChange.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QFileSystemWatcher;

namespace tandro {

// The commit dialog's side of the chat: the changed files of the open
// project's working tree, staging, committing the ticked ones, stashing and
// a change's preview. Git runs in the repository's top folder and takes the
// project folder's files only. Main thread only.
//
// Its going stops its git work (listing, staging, committing, stashing)
// instead of leaving it to run on unowned. A failure the user must see is
// reported through failed() with the alert's text.
class ChatGit : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<GitFileChange> changedFiles READ changedFiles WRITE setChangedFiles NOTIFY changedFilesChanged)
    Q_PROPERTY(bool isLoading READ isLoading WRITE setIsLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString commitMessage READ commitMessage WRITE setCommitMessage NOTIFY commitMessageChanged)
    Q_PROPERTY(QString loadError READ loadError WRITE setLoadError NOTIFY loadErrorChanged)
    Q_PROPERTY(QString lastCommit READ lastCommit WRITE setLastCommit NOTIFY lastCommitChanged)
    Q_PROPERTY(QString failure READ failure NOTIFY failureChanged)

public:
    // The open project's folder, when there is one.
    using ProjectPath = std::function<std::optional<QString>()>;

    // Uses the services' git service.
    ChatGit(ChatServices services, ProjectPath projectPath, QObject *parent = nullptr);
    ~ChatGit() override;

    const QList<GitFileChange> &changedFiles() const { return m_changedFiles; }
    // The context bar's git figures: the listed files and their added and
    // removed lines.
    struct ChangeTotals {
        qint64 files = 0;
        qint64 linesAdded = 0;
        qint64 linesRemoved = 0;
    };
    ChangeTotals changeTotals() const;
    void setChangedFiles(QList<GitFileChange> value) { assignProperty(this, m_changedFiles, std::move(value), &ChatGit::changedFilesChanged); }
    bool isLoading() const { return m_isLoading; }
    void setIsLoading(bool value) { assignProperty(this, m_isLoading, value, &ChatGit::isLoadingChanged); }
    const QString &commitMessage() const { return m_commitMessage; }
    void setCommitMessage(QString value) { assignProperty(this, m_commitMessage, std::move(value), &ChatGit::commitMessageChanged); }
    // Why the last load of changedFiles failed (not a working tree, git's
    // error); empty after a load that read the tree.
    const QString &loadError() const { return m_loadError; }
    void setLoadError(QString value) { assignProperty(this, m_loadError, std::move(value), &ChatGit::loadErrorChanged); }
    // What the last commit made from here was: "Committed <short hash>";
    // empty until one is made.
    const QString &lastCommit() const { return m_lastCommit; }
    void setLastCommit(QString value) { assignProperty(this, m_lastCommit, std::move(value), &ChatGit::lastCommitChanged); }

    // Why the last commit, staging or stash failed, as failed() words it;
    // empty while none has failed since the last one started or a panel
    // showing failures opened.
    const QString &failure() const { return m_failure; }
    // A panel that shows `failure` where the user works (the commit dialog,
    // the files popover) holds one while it is shown: then failed() is not
    // emitted, as the window's own alert would sit under the panel. Adding
    // one clears the failure of an earlier visit.
    void addFailurePanel();
    void removeFailurePanel();
    // Reports a failure of the git work: in `failure`, and through failed()
    // unless a panel shows it.
    void reportFailure(const QString &message);

    // Lists the project's changed files and lets the "Committed" mark go (the
    // dialog opens again); a load started later (another project's, after a
    // change of project) supersedes it.
    QCoro::Task<void> loadChanges();
    // The same list read again after the working tree or the index changed
    // (a hand edit, an Undo, the commit itself): the "Committed" mark stays.
    QCoro::Task<void> refreshChanges();
    // The working tree may have changed (a change set applied or undone, a
    // checkpoint restored): workTreeChanged() follows, once for a burst.
    // After each load the listed files, the project folder and git's index
    // are watched, so an edit made by hand (another editor, a terminal's
    // git) is told the same way.
    void noteWorkTreeChanged();
    // Stages the ticked files that are not staged and commits exactly the
    // ticked files with commitMessage, as the index then holds them (a
    // partly staged file with its staged text; its unstaged changes stay,
    // and so does whatever else is staged); then clears the message and the list,
    // and lastCommit names the commit. True when the commit was made (which
    // closes the commit dialog). When staging or the commit fails, the index
    // is put back as it was before this staging.
    QCoro::Task<bool> commit();
    // Ends the commit under way: git is stopped, the index put back as it
    // was, and commit() gives false without a failure.
    void cancelCommit();
    // Stages every listed file and loads the list again (after a failure too).
    QCoro::Task<void> stageChangedFiles();
    // Stashes the working tree, untracked files included, and loads the list
    // again, whatever git did. Gives what the stash did (the stash made, the
    // files it holds, those git could not take out of the working tree and
    // git's words when it failed after making it; no stash when there was
    // nothing to stash), and nothing when no stash was made and git failed
    // (reported as "Failed to stash: <git's words>").
    QCoro::Task<std::optional<GitStashOutcome>> stashAllChanges();
    // What the stash did, in a sentence or three: "Stashed the changes as
    // stash@{0}: WIP on main: …. It holds 3 files: A.swift, B.swift,
    // C.swift.", then the files git left and its words.
    static QString stashReportText(const GitStashOutcome &outcome);
    // The first lines of one listed file's change against HEAD, read by git
    // and a pool thread. Throws GitError when there is no project, no git or
    // git fails.
    QCoro::Task<GitDiffPreview> loadDiffPreview(GitFileChange file, std::stop_token stop = {});

Q_SIGNALS:
    void changedFilesChanged();
    void isLoadingChanged();
    void commitMessageChanged();
    void loadErrorChanged();
    void lastCommitChanged();
    // An operation failed in a way the user must be told of: the alert's
    // text. Not emitted while a panel shows the failure.
    void failed(const QString &message);
    void failureChanged();
    // The working tree or git's index changed since the list was read: the
    // list is due to be read again (by whoever owns the ticks of the list).
    void workTreeChanged();

private:
    void setFailure(QString value) { assignProperty(this, m_failure, std::move(value), &ChatGit::failureChanged); }
    // Watches what the list was read from: the listed files, the project
    // folder and git's index under the top folder.
    void watchWorkTree(const QString &topLevel, const QString &projectPath);

    ChatServices m_services;
    ProjectPath m_projectPath;
    QList<GitFileChange> m_changedFiles;
    bool m_isLoading = false;
    QString m_commitMessage;
    QString m_loadError;
    QString m_lastCommit;
    QString m_failure;
    int m_failurePanels = 0;
    // The latest load: only it sets the list.
    quint64 m_loadSerial = 0;
    // Stopped when this goes: the git work under way ends with it.
    std::stop_source m_lifetime;
    std::stop_source m_commitStop;
    QFileSystemWatcher *m_watcher = nullptr;
    std::unique_ptr<Debouncer> m_changeNotice;
};

} // namespace tandro
