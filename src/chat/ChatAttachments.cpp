// Dropped images checked and attached, pasted text kept as a file mention, and "@" mentions read in.
#include "chat/ChatAttachments.h"

#include "apply/ProjectFiles.h"
#include "base/Background.h"
#include "base/ByteCount.h"
#include "base/Error.h"
#include "base/RegularFile.h"
#include "chat/ChatLog.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>

#include <algorithm>

namespace tandro {

namespace {

const QString &unsupportedImageText()
{
    static const QString text = QStringLiteral("Unsupported image format. Please use PNG, JPEG, GIF, or WebP.");
    return text;
}

const QString &unreadableMentionText()
{
    static const QString text = QStringLiteral("[Error: Could not read file content]");
    return text;
}

QString tooLargeImageText(qint64 bytes)
{
    return QStringLiteral("Image is too large. Maximum size is 20MB. This image is ") +
           ChatAttachments::formattedFileSize(bytes) + QLatin1Char('.');
}

// The first image type the drop carries, by its MIME name.
std::optional<QString> droppedImageFormat(const QMimeData &mimeData)
{
    const QStringList formats = mimeData.formats();
    for (const QString &format : formats) {
        if (format.startsWith(QLatin1String("image/")))
            return format;
    }
    return std::nullopt;
}

// Without a decoder the format is told from the leading bytes alone.
ImageAttachment attachmentFromLeadingBytes(QByteArray data, std::optional<QString> fileName)
{
    const std::optional<ImageMimeType> type = detectImageMimeType(data);
    if (!type)
        throw ImageAttachmentError::unsupportedFormat();
    return ImageAttachment::fromData(std::move(data), *type, std::move(fileName));
}

// The whole file of the open project as UTF-8, read through the project
// folder's descriptor (a path relative to the project or absolute below it);
// throws the code applier's errors for no project and for a path that is or
// leads outside the project, MentionTooLargeError for a file larger than a
// mention takes (unread), and Error when it can't be read. Runs on a thread
// of its own.
QString readMentionedFile(std::optional<QString> projectPath, QString path)
{
    const QString project = projectPath.value_or(QString());
    const ProjectFileLocation location = locateInProject(project, path);
    qint64 tooLarge = -1;
    const std::optional<QByteArray> bytes = readProjectFile(*openProjectRoot(project, path), location.physicalPath,
                                                            MentionedFileInfo::maxContentBytes, &tooLarge);
    if (tooLarge >= 0)
        throw MentionTooLargeError::file(QFileInfo(path).fileName(), tooLarge);
    if (!bytes)
        throw Error(QStringLiteral("The file “%1” couldn’t be read.").arg(path));
    return QString::fromUtf8(*bytes);
}

// A mentioned file's text: through the mention service when there is one,
// else read from the open project; either way off the main thread.
QCoro::Task<QString> mentionedFileContent(std::shared_ptr<MentionContentProtocol> mentions,
                                          std::optional<QString> projectPath, QString path)
{
    if (mentions)
        co_return co_await mentions->getFileContent(path);
    co_return co_await inBackground(&readMentionedFile, std::move(projectPath), std::move(path));
}

// The mentions whose "@" form (case-sensitive, anywhere) is in the text, in order.
template <class Mention>
QList<Mention> mentionsReferencedIn(const QString &text, const QList<Mention> &mentions, QString Mention::*name)
{
    QList<Mention> kept;
    for (const Mention &mention : mentions) {
        if (text.contains(QLatin1Char('@') + mention.*name))
            kept.append(mention);
    }
    return kept;
}

} // namespace

ChatAttachments::ChatAttachments(ChatServices services, ProjectPath projectPath, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_projectPath(std::move(projectPath))
{
}

QString ChatAttachments::formattedFileSize(qint64 bytes)
{
    return formattedByteCount(bytes);
}

void ChatAttachments::handleDroppedItems(const QMimeData &mimeData)
{
    setImageError(std::nullopt);
    if (const std::optional<QString> format = droppedImageFormat(mimeData)) {
        const QByteArray data = mimeData.data(*format);
        if (data.isEmpty()) {
            setImageError(QStringLiteral("No image data received"));
            return;
        }
        processImageData(data, std::nullopt);
        return;
    }
    if (!mimeData.hasUrls())
        return;
    const QList<QUrl> urls = mimeData.urls();
    for (const QUrl &url : urls) {
        if (!url.isValid() || !url.isLocalFile()) {
            setImageError(QStringLiteral("Invalid file URL"));
            continue;
        }
        loadImageFromURL(url);
    }
}

void ChatAttachments::processImageData(const QByteArray &data, std::optional<QString> fileName)
{
    // Checked before the bytes are decoded: a huge drop is refused at once.
    if (data.size() > maxImageAttachmentSize) {
        setImageError(tooLargeImageText(data.size()));
        return;
    }
    std::optional<ImageAttachment> attachment;
    try {
        attachment = m_services.imageAttachmentFactory ? m_services.imageAttachmentFactory(data, std::move(fileName))
                                                       : attachmentFromLeadingBytes(data, std::move(fileName));
    } catch (const std::exception &e) {
        setImageError(tandro::errorMessage(e));
        return;
    }
    addImageAttachment(std::move(*attachment));
}

void ChatAttachments::loadImageFromURL(const QUrl &url)
{
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    // Opened without blocking and read only as a regular file within the
    // limit (also one that grew since it was measured): a pipe dropped here
    // never holds up the window.
    QString failure;
    const std::optional<RegularFileContents> contents = readRegularFile(path, maxImageAttachmentSize, failure);
    if (!contents) {
        if (info.isFile() && info.size() > maxImageAttachmentSize)
            setImageError(tooLargeImageText(info.size()));
        else
            setImageError(unsupportedImageText());
        return;
    }
    const QByteArray &data = contents->bytes;
    std::optional<ImageAttachment> attachment;
    try {
        attachment = m_services.imageAttachmentFactory ? m_services.imageAttachmentFactory(data, info.fileName())
                                                       : attachmentFromLeadingBytes(data, info.fileName());
    } catch (const std::exception &e) {
        chatDebugLine(QStringLiteral("The image %1 could not be read, shown as unsupported: %2")
                          .arg(info.fileName(), tandro::errorMessage(e)));
        setImageError(unsupportedImageText());
        return;
    }
    addImageAttachment(std::move(*attachment));
}

void ChatAttachments::addImageAttachment(ImageAttachment attachment)
{
    if (attachment.fileSize() > maxImageAttachmentSize) {
        setImageError(tooLargeImageText(attachment.fileSize()));
        return;
    }
    QList<ImageAttachment> images = m_attachedImages;
    images.append(std::move(attachment));
    setAttachedImages(std::move(images));
}

void ChatAttachments::removeImageAttachment(const QUuid &id)
{
    for (qsizetype i = 0; i < m_attachedImages.size(); ++i) {
        if (m_attachedImages.at(i).id() == id) {
            QList<ImageAttachment> images = m_attachedImages;
            images.removeAt(i);
            setAttachedImages(std::move(images));
            return;
        }
    }
}

QCoro::Task<void> ChatAttachments::addFileMention(FileMetadata file)
{
    const QPointer<ChatAttachments> self(this);
    for (const MentionedFileInfo &mentioned : std::as_const(m_mentionedFiles)) {
        if (mentioned.filePath == file.filePath)
            co_return;
    }
    setMentionError(std::nullopt);
    const std::shared_ptr<MentionContentProtocol> mentions = m_services.mentionService;
    QString content;
    std::optional<QString> refusal;
    try {
        content = co_await mentionedFileContent(mentions, m_projectPath(), file.filePath);
    } catch (const CancelledError &) {
        throw;
    } catch (const MentionTooLargeError &e) {
        refusal = e.message();
    } catch (const std::exception &e) {
        chatDebugLine(QStringLiteral("Failed to fetch file content: ") + tandro::errorMessage(e));
        content = unreadableMentionText();
    }
    if (!self)
        co_return;
    if (refusal) {
        // Refused, not taken: the user is told the size and the limit.
        chatDebugLine(QStringLiteral("A mention was refused: ") + *refusal);
        setMentionError(std::move(refusal));
        co_return;
    }
    // Another pick of the same file may have finished while this one read.
    for (const MentionedFileInfo &mentioned : std::as_const(m_mentionedFiles)) {
        if (mentioned.filePath == file.filePath)
            co_return;
    }
    QList<MentionedFileInfo> files = m_mentionedFiles;
    files.append(MentionedFileInfo{file.fileName, file.filePath, std::move(content), file.language});
    setMentionedFiles(std::move(files));
}

std::optional<QString> ChatAttachments::attachPastedText(const QString &text)
{
    setMentionError(std::nullopt);
    if (const qint64 bytes = utf8Length(text); bytes > MentionedFileInfo::maxContentBytes) {
        setMentionError(MentionTooLargeError::pastedText(bytes).message());
        return std::nullopt;
    }
    const auto taken = [this](const QString &name) {
        return std::any_of(m_mentionedFiles.begin(), m_mentionedFiles.end(), [&name](const MentionedFileInfo &file) {
            return file.fileName == name || file.filePath == name;
        });
    };
    QString name = QStringLiteral("pasted-text.txt");
    for (int i = 2; taken(name); ++i)
        name = QStringLiteral("pasted-text-%1.txt").arg(i);
    QList<MentionedFileInfo> files = m_mentionedFiles;
    files.append(MentionedFileInfo{name, name, text, std::nullopt});
    setMentionedFiles(std::move(files));
    return name;
}

void ChatAttachments::clearAttachedImages()
{
    setAttachedImages({});
    setImageError(std::nullopt);
}

void ChatAttachments::addDocMention(const QString &framework, const QString &url)
{
    for (const MentionedDocInfo &doc : std::as_const(m_mentionedDocs)) {
        if (doc.framework == framework)
            return;
    }
    QList<MentionedDocInfo> docs = m_mentionedDocs;
    docs.append(MentionedDocInfo{framework, url});
    setMentionedDocs(std::move(docs));
}

void ChatAttachments::pruneMentionsNotIn(const QString &text)
{
    m_mentionedFiles = mentionsReferencedIn(text, m_mentionedFiles, &MentionedFileInfo::fileName);
    Q_EMIT mentionedFilesChanged();
    m_mentionedDocs = mentionsReferencedIn(text, m_mentionedDocs, &MentionedDocInfo::framework);
    Q_EMIT mentionedDocsChanged();
}

void ChatAttachments::clearMentions()
{
    setMentionedFiles({});
    setMentionedDocs({});
}

} // namespace tandro
