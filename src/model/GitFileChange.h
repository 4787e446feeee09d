#pragma once

#include "model/SystemColor.h"

#include <QHash>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>

namespace tandro {

// The status letter of a changed file.
enum class GitStatus { modified, added, deleted, renamed, untracked };

// "M", "A", "D", "R", "?".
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

    bool operator==(const GitFileChange &) const = default;

    // Symbol name and tint chosen by the extension of the path's last component,
    // compared in lower case.
    QString fileIcon() const;
    SystemColor fileIconColor() const;
};

size_t qHash(const GitFileChange &change, size_t seed = 0) noexcept;

} // namespace tandro
