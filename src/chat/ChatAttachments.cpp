// The input side of the next message: images dropped on the chat input and
// files picked from the mention suggestions.
#include "chat/ChatViewModel.h"

#include "base/Attempt.h"
#include "base/Error.h"
#include "chat/ChatLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>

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
           ChatViewModel::formattedFileSize(bytes) + QLatin1Char('.');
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

// The whole file as UTF-8; throws when it can't be read.
QString readMentionedFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(file.errorString());
    return QString::fromUtf8(file.readAll());
}

// A mentioned file's text: through the mention service when there is one,
// else read from the path.
QCoro::Task<QString> mentionedFileContent(std::shared_ptr<MentionContentProtocol> mentions, QString path)
{
    if (mentions)
        co_return co_await mentions->getFileContent(path);
    co_return readMentionedFile(path);
}

} // namespace

QString ChatViewModel::formattedFileSize(qint64 bytes)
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

void ChatViewModel::handleDroppedItems(const QMimeData &mimeData)
{
    setImageAttachmentError(std::nullopt);
    if (const std::optional<QString> format = droppedImageFormat(mimeData)) {
        const QByteArray data = mimeData.data(*format);
        if (data.isEmpty()) {
            setImageAttachmentError(QStringLiteral("No image data received"));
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
            setImageAttachmentError(QStringLiteral("Invalid file URL"));
            continue;
        }
        loadImageFromURL(url);
    }
}

void ChatViewModel::processImageData(const QByteArray &data, std::optional<QString> fileName)
{
    // Checked before the bytes are decoded: a huge drop is refused at once.
    if (data.size() > maxImageAttachmentSize) {
        setImageAttachmentError(tooLargeImageText(data.size()));
        return;
    }
    std::optional<ImageAttachment> attachment;
    try {
        attachment = m_services.imageAttachmentFactory ? m_services.imageAttachmentFactory(data, std::move(fileName))
                                                       : attachmentFromLeadingBytes(data, std::move(fileName));
    } catch (const std::exception &e) {
        setImageAttachmentError(tandro::errorMessage(e));
        return;
    }
    addImageAttachment(std::move(*attachment));
}

void ChatViewModel::loadImageFromURL(const QUrl &url)
{
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    if (info.isFile() && info.size() > maxImageAttachmentSize) {
        setImageAttachmentError(tooLargeImageText(info.size()));
        return;
    }
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        setImageAttachmentError(unsupportedImageText());
        return;
    }
    // Read no more than the limit allows, should the file have grown since.
    const QByteArray data = file.read(maxImageAttachmentSize + 1);
    if (data.size() > maxImageAttachmentSize) {
        setImageAttachmentError(tooLargeImageText(file.size()));
        return;
    }
    std::optional<ImageAttachment> attachment;
    try {
        attachment = m_services.imageAttachmentFactory ? m_services.imageAttachmentFactory(data, info.fileName())
                                                       : attachmentFromLeadingBytes(data, info.fileName());
    } catch (const std::exception &) {
        setImageAttachmentError(unsupportedImageText());
        return;
    }
    addImageAttachment(std::move(*attachment));
}

void ChatViewModel::addImageAttachment(ImageAttachment attachment)
{
    if (attachment.fileSize() > maxImageAttachmentSize) {
        setImageAttachmentError(tooLargeImageText(attachment.fileSize()));
        return;
    }
    QList<ImageAttachment> images = m_attachedImages;
    images.append(std::move(attachment));
    setAttachedImages(std::move(images));
}

void ChatViewModel::removeImageAttachment(const QUuid &id)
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

QCoro::Task<void> ChatViewModel::addFileMention(FileMetadata file)
{
    const QPointer<ChatViewModel> self(this);
    for (const MentionedFileInfo &mentioned : std::as_const(m_mentionedFiles)) {
        if (mentioned.filePath == file.filePath)
            co_return;
    }
    const std::shared_ptr<MentionContentProtocol> mentions = m_services.mentionService;
    QString path = file.filePath;
    if (const std::optional<QString> projectPath = currentProjectPath(); !mentions && QDir::isRelativePath(path) && projectPath)
        path = QDir(*projectPath).filePath(path);
    auto reading = attempt(mentionedFileContent(mentions, path));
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

} // namespace tandro
