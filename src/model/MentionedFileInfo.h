// MentionedFileInfo: a project file mentioned in a message, with its content and the size limit.
#pragma once

#include "base/Error.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tandro {

// A project file mentioned in a message, with its content as read when it was mentioned.
struct MentionedFileInfo {
    QString fileName;
    QString filePath;
    QString content;
    std::optional<QString> language;

    bool operator==(const MentionedFileInfo &) const = default;

    QJsonObject toJson() const;
    static MentionedFileInfo fromJson(const QJsonObject &object);

    // The largest file a mention takes, in bytes (UTF-8). A larger one is
    // refused before it is read: it would hold the window while it is read,
    // stored and sent, and no model takes that much in one message.
    static constexpr qint64 maxContentBytes = 10'000'000;
};

// A file or text too large to mention, with its size and the limit.
class MentionTooLargeError : public Error {
public:
    // "200 MB is too large to mention (the limit is 10 MB): “Big.swift”" (the
    // figures first: a notice shows two lines of it, and a name may be long).
    static MentionTooLargeError file(const QString &fileName, qint64 bytes);
    // "12.5 MB of pasted text is too large to attach (the limit is 10 MB).".
    static MentionTooLargeError pastedText(qint64 bytes);
    qint64 bytes() const { return m_bytes; }

private:
    MentionTooLargeError(QString message, qint64 bytes);
    qint64 m_bytes;
};

} // namespace tandro
