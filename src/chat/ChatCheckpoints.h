// ChatCheckpoints: the open project's named bookmarks of branch and commit, restored on a new branch.
#pragma once

#include "base/Observable.h"
#include "chat/ChatServices.h"
#include "chat/ChatTypes.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

namespace tandro {

// The named checkpoints of the open project: bookmarks of its branch and
// commit. Each belongs to the repository and project folder it was taken in
// (their physical paths, so any spelling of the folder finds the same ones),
// and only the open project's are listed, with those saved before
// checkpoints were tied to a project whose commit the open repository holds.
// A restore starts a new branch at the bookmarked commit, so the current
// branch keeps its commits. Main thread only.
//
// Holds the list and the name and description typed for the next one; a
// failure the user must see is reported through failed() with the alert's
// text.
class ChatCheckpoints : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<ChatCheckpoint> checkpoints READ checkpoints WRITE setCheckpoints NOTIFY checkpointsChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY descriptionChanged)
    Q_PROPERTY(QString restoreWarning READ restoreWarning NOTIFY restoreWarningChanged)

public:
    // The open project's folder, when there is one.
    using ProjectPath = std::function<std::optional<QString>()>;

    // Uses the services' git service, checkpoint repository, analytics and clock.
    ChatCheckpoints(ChatServices services, ProjectPath projectPath, QObject *parent = nullptr);

    const QList<ChatCheckpoint> &checkpoints() const { return m_checkpoints; }
    void setCheckpoints(QList<ChatCheckpoint> value) { assignProperty(this, m_checkpoints, std::move(value), &ChatCheckpoints::checkpointsChanged); }
    const QString &name() const { return m_name; }
    void setName(QString value) { assignProperty(this, m_name, std::move(value), &ChatCheckpoints::nameChanged); }
    const QString &description() const { return m_description; }
    void setDescription(QString value) { assignProperty(this, m_description, std::move(value), &ChatCheckpoints::descriptionChanged); }

    // Stores a checkpoint of the current branch and commit under the typed
    // name and description, puts it first in the list and clears both; true
    // when one was stored. Nothing for an empty name.
    QCoro::Task<bool> create();
    QCoro::Task<void> load();
    QCoro::Task<void> remove(QUuid id);
    // Creates and checks out a branch at the checkpoint's commit; the current
    // branch keeps its commits. Refused (failed(), with how to end it) while
    // a rebase, merge, cherry-pick or revert is under way. On a detached HEAD
    // whose commits no branch holds, nothing is done unless
    // leaveCommitsBehind: restoreWarning names them and confirmRestore()
    // goes on. Files git could not replace are named through failed().
    QCoro::Task<void> restore(QUuid id, bool leaveCommitsBehind = false);
    // The question a restore waits on: "1 commit on a detached HEAD will be
    // left on no branch: <hash> <subject>"; empty when none waits.
    const QString &restoreWarning() const { return m_restoreWarning; }
    // The user's answers to it: restore anyway, or leave everything as it is.
    QCoro::Task<void> confirmRestore();
    void cancelRestore();
    QCoro::Task<std::optional<QString>> currentBranch();
    QCoro::Task<std::optional<QString>> currentCommitHash();

    // "checkpoint/<name>-<seconds>": the name in lower case with spaces, "/"
    // and each character git refuses in a branch name turned to "-"; always
    // a branch name git accepts.
    static QString checkpointBranchName(const QString &checkpointName, qint64 secondsSinceEpoch);

Q_SIGNALS:
    void checkpointsChanged();
    void nameChanged();
    void descriptionChanged();
    void restoreWarningChanged();
    // A restore made and checked out branch from the checkpoint named name.
    // Git carries uncommitted changes across a checkout: carriedFiles is the
    // number of files the new branch starts with changed (0: the files are
    // as they were committed; -1: git could not say).
    void restored(const QString &name, const QString &branch, int carriedFiles);
    // A restore checked a branch out, wholly or (when git could not replace
    // some files) in part: the working tree moved.
    void checkedOut();
    // An operation failed in a way the user must be told of: the alert's text.
    void failed(const QString &message);

private:
    // The repository's top folder and the project folder that checkpoints
    // are kept under; none without a project or outside a repository.
    struct Project {
        QString repositoryPath;
        QString projectPath;
    };
    QCoro::Task<std::optional<Project>> currentProject();
    // git's output in the project folder, trimmed; none (logged with
    // failureText) when it fails or there is no project.
    QCoro::Task<std::optional<QString>> readGitValue(QStringList arguments, QString failureText);

    void setRestoreWarning(QString value) { assignProperty(this, m_restoreWarning, std::move(value), &ChatCheckpoints::restoreWarningChanged); }

    ChatServices m_services;
    ProjectPath m_projectPath;
    QList<ChatCheckpoint> m_checkpoints;
    QString m_name;
    QString m_description;
    QString m_restoreWarning;
    // The checkpoint whose restore waits on restoreWarning.
    QUuid m_warnedRestore;
};

} // namespace tandro
