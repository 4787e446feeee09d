// ChatAttachments: what the next message carries besides its text: images and "@" file and doc mentions.
#pragma once

#include "base/Observable.h"
#include "chat/ChatServices.h"
#include "model/ImageAttachment.h"
#include "model/MentionedDocInfo.h"
#include "model/MentionedFileInfo.h"
#include "model/MentionOption.h"

#include <QByteArray>
#include <QList>
#include <QMimeData>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tandro {

// The context the next message carries besides its text: images dropped on
// the chat input, and the files and documentation pages mentioned with "@".
// Main thread only.
class ChatAttachments : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<ImageAttachment> attachedImages READ attachedImages WRITE setAttachedImages
                   NOTIFY attachedImagesChanged)
    Q_PROPERTY(std::optional<QString> imageError READ imageError WRITE setImageError NOTIFY imageErrorChanged)
    Q_PROPERTY(QList<MentionedFileInfo> mentionedFiles READ mentionedFiles WRITE setMentionedFiles
                   NOTIFY mentionedFilesChanged)
    Q_PROPERTY(QList<MentionedDocInfo> mentionedDocs READ mentionedDocs WRITE setMentionedDocs
                   NOTIFY mentionedDocsChanged)
    Q_PROPERTY(std::optional<QString> mentionError READ mentionError WRITE setMentionError NOTIFY mentionErrorChanged)

public:
    // The largest image one attachment may hold, in bytes.
    static constexpr qint64 maxImageAttachmentSize = 20LL * 1024 * 1024;

    // The open project's folder, when there is one.
    using ProjectPath = std::function<std::optional<QString>()>;

    // Uses the services' mention service and image attachment factory.
    ChatAttachments(ChatServices services, ProjectPath projectPath, QObject *parent = nullptr);

    const QList<ImageAttachment> &attachedImages() const { return m_attachedImages; }
    void setAttachedImages(QList<ImageAttachment> value) { assignProperty(this, m_attachedImages, std::move(value), &ChatAttachments::attachedImagesChanged); }
    // Why the last image could not be attached.
    const std::optional<QString> &imageError() const { return m_imageError; }
    void setImageError(std::optional<QString> value) { assignProperty(this, m_imageError, std::move(value), &ChatAttachments::imageErrorChanged); }
    const QList<MentionedFileInfo> &mentionedFiles() const { return m_mentionedFiles; }
    void setMentionedFiles(QList<MentionedFileInfo> value) { assignProperty(this, m_mentionedFiles, std::move(value), &ChatAttachments::mentionedFilesChanged); }
    // Why the last file or text could not be mentioned (its size and the
    // limit); cleared when the next one is taken.
    const std::optional<QString> &mentionError() const { return m_mentionError; }
    void setMentionError(std::optional<QString> value) { assignProperty(this, m_mentionError, std::move(value), &ChatAttachments::mentionErrorChanged); }
    const QList<MentionedDocInfo> &mentionedDocs() const { return m_mentionedDocs; }
    void setMentionedDocs(QList<MentionedDocInfo> value) { assignProperty(this, m_mentionedDocs, std::move(value), &ChatAttachments::mentionedDocsChanged); }

    // Attaches the images of a drop on the chat input: image data, or local
    // image files. Any earlier drop error is cleared first.
    void handleDroppedItems(const QMimeData &mimeData);
    void processImageData(const QByteArray &data, std::optional<QString> fileName);
    // Reads the file (its size is checked before reading) and attaches it.
    void loadImageFromURL(const QUrl &url);
    void addImageAttachment(ImageAttachment attachment);
    void removeImageAttachment(const QUuid &id);
    // Takes the images off, with their error.
    void clearAttachedImages();

    // Adds a file picked from the mention suggestions, with its content (or a
    // placeholder when it can't be read), read off the main thread; a path
    // already mentioned is skipped. A file larger than
    // MentionedFileInfo::maxContentBytes is refused unread: mentionError
    // says its size and the limit. Without a mention service the file is
    // read through the project folder's descriptor: a path outside the
    // project, or one that leads out of it, gets the placeholder.
    QCoro::Task<void> addFileMention(FileMetadata file);
    // Attaches text too large for the input as a file of its own, held in
    // memory: "pasted-text.txt", or "pasted-text-2.txt" and on while that
    // name is taken. Returns the name; like any mention it goes with the
    // message only while the draft carries it as "@name". Text larger than a
    // mention takes is refused (none; mentionError says why).
    std::optional<QString> attachPastedText(const QString &text);
    // Adds a documentation page unless its framework is there.
    void addDocMention(const QString &framework, const QString &url);
    // Keeps the mentions whose "@" form (case-sensitive, anywhere) is in the
    // text; both lists announce a change.
    void pruneMentionsNotIn(const QString &text);
    void clearMentions();

    // "20 MB", "512 KB", "1 byte": decimal units as file sizes are shown.
    static QString formattedFileSize(qint64 bytes);

Q_SIGNALS:
    void attachedImagesChanged();
    void imageErrorChanged();
    void mentionedFilesChanged();
    void mentionedDocsChanged();
    void mentionErrorChanged();

private:
    ChatServices m_services;
    ProjectPath m_projectPath;
    QList<ImageAttachment> m_attachedImages;
    std::optional<QString> m_imageError;
    QList<MentionedFileInfo> m_mentionedFiles;
    QList<MentionedDocInfo> m_mentionedDocs;
    std::optional<QString> m_mentionError;
};

} // namespace tandro
