// GitFileChange: one changed file of the working tree as the commit dialog lists it, with its status.
#pragma once

#include "model/SystemColor.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>

namespace tandro {

// The status letter of a changed file. conflicted: unmerged, with the
// conflict not yet resolved (a merge or rebase stopped on it).
enum class GitStatus { modified, added, deleted, renamed, untracked, conflicted };

// "M", "A", "D", "R", "?", "U".
QString rawValue(GitStatus status);
std::optional<GitStatus> gitStatusFromRaw(QStringView raw);

// One changed file of the working tree as the commit dialog lists it.
struct GitFileChange {
    QUuid id;
    QString path;
    GitStatus status = GitStatus::modified;
    qint64 additions = 0;
    qint64 deletions = 0;
    bool isStaged = false;
    bool isSelected = false;
    // The name as git wrote it (relative to the repository's top folder),
    // byte for byte: `path` shows it, and a name that is not UTF-8 shows
    // with replacement characters there. Empty when the change was read from
    // text rather than from git's bytes; `path` then names the file.
    QByteArray gitPath{};
    // A rename's former name, as git wrote it; empty otherwise.
    QByteArray gitOriginalPath{};
    // A repository of its own inside the project (listed as its folder,
    // "nested/", or a submodule): it has no line counts and is never staged
    // from here.
    bool isRepository = false;
    // Staged, with more changes of the working tree left unstaged ("MM",
    // "AM", "MD" …): a commit takes the staged text (git's index), and the
    // unstaged part stays as it is.
    bool isPartlyStaged = false;

    bool operator==(const GitFileChange &) const = default;

    // Why the file cannot be committed from the project (a nested
    // repository); empty when it can.
    QString uncommittableReason() const;

    // Symbol name and tint chosen by the extension of the path's last component,
    // compared in lower case.
    QString fileIcon() const;
    SystemColor fileIconColor() const;
};

size_t qHash(const GitFileChange &change, size_t seed = 0) noexcept;

} // namespace tandro
