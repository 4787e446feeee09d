#include "chat/ChatAttachments.h"

#include "apply/ProjectFiles.h"
#include "base/Attempt.h"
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
// leads outside the project, and Error when it can't be read.
QString readMentionedFile(const std::optional<QString> &projectPath, const QString &path)
{
    const QString project = projectPath.value_or(QString());
    const ProjectFileLocation location = locateInProject(project, path);
    const std::optional<QByteArray> bytes = readProjectFile(*openProjectRoot(project, path), location.physicalPath);
    if (!bytes)
        throw Error(QStringLiteral("The file “%1” couldn’t be read.").arg(path));
    return QString::fromUtf8(*bytes);
}

// A mentioned file's text: through the mention service when there is one,
// else read from the open project.
QCoro::Task<QString> mentionedFileContent(std::shared_ptr<MentionContentProtocol> mentions,
                                          std::optional<QString> projectPath, QString path)
{
    if (mentions)
        co_return co_await mentions->getFileContent(path);
    co_return readMentionedFile(projectPath, path);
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
    const QLocale english(QLocale::English);
    if (bytes < 1000)
        return bytes == 1 ? QStringLiteral("1 byte") : english.toString(bytes) + QStringLiteral(" bytes");
    // Kilobytes whole, megabytes to one decimal, larger units to two; trailing
    // zeros dropped.
    static const char *const units[] = {"KB", "MB", "GB", "TB"};
    double value = double(bytes) / 1000.0;
    int unit = 0;
    while (value >= 999.5 && unit < 3) {
        value /= 1000.0;
        ++unit;
    }
    const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    QString number = english.toString(value, 'f', decimals);
    if (decimals > 0) {
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(QLatin1Char('.')))
            number.chop(1);
    }
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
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
    const std::shared_ptr<MentionContentProtocol> mentions = m_services.mentionService;
    auto reading = attempt(mentionedFileContent(mentions, m_projectPath(), file.filePath));
    const Attempt<QString> read = co_await std::move(reading);
    if (!self)
        co_return;
    QString content = read.value.value_or(QString());
    if (read.failure) {
        chatDebugLine(QStringLiteral("Failed to fetch file content: ") + *read.failure);
        content = unreadableMentionText();
    }
    // Another pick of the same file may have finished while this one read.
    for (const MentionedFileInfo &mentioned : std::as_const(m_mentionedFiles)) {
        if (mentioned.filePath == file.filePath)
            co_return;
    }
    QList<MentionedFileInfo> files = m_mentionedFiles;
    files.append(MentionedFileInfo{file.fileName, file.filePath, content, file.language});
    setMentionedFiles(std::move(files));
}

QString ChatAttachments::attachPastedText(const QString &text)
{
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
