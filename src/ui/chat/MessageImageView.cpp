// How a message image is shown, copied, saved as PNG or JPEG, or opened from a private copy in the viewer.
#include "ui/chat/MessageImageView.h"

#include "base/Error.h"
#include "base/ProjectRoot.h"
#include "base/RuntimeFolder.h"
#include "platform/desktop/DesktopApplications.h"
#include "ui/common/AlertSheet.h"
#include "ui/common/ImageAttachmentImage.h"
#include "ui/common/ThemedFileDialog.h"
#include "ui/common/Toolkit.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandro::ui {

namespace {

// Shows one attachment's decoded image, scaled and with rounded corners, and passes it on as a
// viewer copy, a clipboard image or a saved file. The free functions work out names, sizes and
// file writes without a widget, and the widget's handlers call them. A left click goes through
// writeViewerCopy to the opener, and the save dialog's answer goes to saveImageAs. Both trust the
// type detected in the bytes over the attachment's stated type or name. The file functions report
// failure by throwing, and the widget's open and save code catches it, so no exception leaves
// through the event loop.
QString imageExtension(ImageMimeType type)
{
    switch (type) {
    case ImageMimeType::png: return QStringLiteral("png");
    case ImageMimeType::jpeg: return QStringLiteral("jpg");
    case ImageMimeType::gif: return QStringLiteral("gif");
    case ImageMimeType::webp: return QStringLiteral("webp");
    }
    return QStringLiteral("png");
}

// Case does not matter, and "jpg" and "jpeg" are one type. An empty or unlisted suffix gives
// nullopt, which saveImageAs handles like a type it cannot convert to.
std::optional<ImageMimeType> imageTypeOfSuffix(const QString &suffix)
{
    const QString s = suffix.toLower();
    if (s == u"png")
        return ImageMimeType::png;
    if (s == u"jpg" || s == u"jpeg")
        return ImageMimeType::jpeg;
    if (s == u"gif")
        return ImageMimeType::gif;
    if (s == u"webp")
        return ImageMimeType::webp;
    return std::nullopt;
}

void writeImageBytes(const QByteArray &data, const QString &path)
{
    // Replaced whole, and readable by no one else until it is.
    if (const int failure = ProjectRoot::writeFileAt(path, data); failure != 0)
        throw Error(ProjectRoot::describe(failure));
}

void printImageFailure(const QString &line)
{
    QTextStream out(stdout);
    out << line << Qt::endl;
}

// Reads errno, so it must run straight after the failed call, before anything else can overwrite
// it.
QString systemErrorText() { return QString::fromLocal8Bit(std::strerror(errno)); }

} // namespace

QString defaultImageFileName(ImageMimeType mimeType) { return QStringLiteral("image.") + imageExtension(mimeType); }

// The stated mime type matters only when the attachment has no name: a nameless JPEG becomes
// "image.jpg".
QString proposedImageFileName(const ImageAttachment &attachment)
{
    return attachment.fileName().value_or(defaultImageFileName(attachment.mimeType()));
}

// The box is the offered width, capped at maxSide, by maxSide high. A 600 × 400 image offered 200
// gets a 200 × 300 box and comes out 200 × 133. Smaller images are scaled up as well: 100 × 50
// with 300 offered becomes 300 × 150. An image with no area gives an invalid size, which callers
// see through isEmpty().
QSize fittedImageSize(QSize image, int availableWidth, int maxSide)
{
    if (image.isEmpty())
        return {};
    const QSize box(std::min(maxSide, std::max(0, availableWidth)), maxSide);
    return image.scaled(box, Qt::KeepAspectRatio);
}

QString viewerCopyFileName(const ImageAttachment &attachment)
{
    const std::optional<ImageMimeType> type = detectImageMimeType(attachment.data());
    if (!type)
        return {};
    // Only the last suffix goes, so "photo.final.jpg" holding PNG bytes becomes "photo.final.png".
    // A name such as ".png" has no base left and falls back to "image".
    QString base = QFileInfo(proposedImageFileName(attachment)).completeBaseName();
    base.remove(u'/');
    if (base.isEmpty() || base == u"." || base == u"..")
        base = QStringLiteral("image");
    return base + u'.' + imageExtension(*type);
}

QString writeViewerCopy(const ImageAttachment &attachment, const QString &folder)
{
    const QString name = viewerCopyFileName(attachment);
    if (name.isEmpty())
        throw Error(QStringLiteral("The attachment is not an image of a known type"));
    // The folder must be ours alone: a real folder (not a link), owned by us, 0700.
    runtimeFolder::makePrivate(folder);
    const QString path = folder + u'/' + name;
    const QByteArray filePath = QFile::encodeName(path);
    // The old copy has to go first, because the exclusive open below fails on an existing name.
    // ENOENT just means there was no earlier copy.
    if (::unlink(filePath.constData()) != 0 && errno != ENOENT)
        throw Error(systemErrorText());
    // O_EXCL with O_CREAT refuses any existing entry, links included, so the bytes go only into a
    // file made here, with no access for group or others.
    const int fd = ::open(filePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw Error(systemErrorText());
    const QByteArray &data = attachment.data();
    qsizetype written = 0;
    // One write may take only part of the data, so the loop goes on from the count written so far.
    // A call interrupted by a signal is repeated and not treated as a failure.
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, static_cast<size_t>(data.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The text is taken before close(), which may change errno.
            const QString error = systemErrorText();
            ::close(fd);
            throw Error(error);
        }
        written += n;
    }
    // Some file systems report a write error only on close, so the path is returned only once this
    // succeeds.
    if (::close(fd) != 0)
        throw Error(systemErrorText());
    return path;
}

QString saveImageAs(const ImageAttachment &attachment, const QString &path)
{
    const std::optional<ImageMimeType> own = detectImageMimeType(attachment.data());
    const std::optional<ImageMimeType> named = imageTypeOfSuffix(QFileInfo(path).suffix());
    // Matching bytes are written as they are, which avoids recompressing a JPEG and keeps whatever
    // decoding would lose, such as a GIF's animation.
    if (own && named == own) {
        writeImageBytes(attachment.data(), path);
        return path;
    }
    // A missing suffix also lands here, since an empty optional differs from both values. WebP
    // bytes saved as "pic.gif" go to "pic.gif.webp", so the returned path can differ from the one
    // asked for.
    if (named != ImageMimeType::png && named != ImageMimeType::jpeg) {
        // Neither the bytes' own type nor one they can be converted to.
        if (!own)
            throw Error(QStringLiteral("The attachment is not an image of a known type"));
        const QString written = path + u'.' + imageExtension(*own);
        writeImageBytes(attachment.data(), written);
        return written;
    }
    const QImage image = attachmentImage(attachment);
    if (image.isNull())
        throw Error(QStringLiteral("The image could not be decoded"));
    const QByteArray format = named == ImageMimeType::jpeg ? QByteArray("jpeg") : QByteArray("png");
    QImageWriter writer(path, format);
    // JPEG has no transparency: flatten onto white first.
    QImage converted = image;
    // The painter ends with this block, before the writer reads the flattened image.
    if (format == "jpeg" && image.hasAlphaChannel()) {
        converted = QImage(image.size(), QImage::Format_RGB32);
        converted.fill(Qt::white);
        QPainter painter(&converted);
        painter.drawImage(0, 0, image);
    }
    if (!writer.write(converted))
        throw Error(writer.errorString());
    return path;
}

// ---------------------------------------------------------------------------

MessageImageView::MessageImageView(ImageAttachment attachment, QWidget *parent)
    : QWidget(parent), m_attachment(std::move(attachment)), m_image(attachmentImage(m_attachment)),
      m_opener([](const QUrl &url) { LocalDesktopApplications().open(url); })
{
    // The height follows from the width, so layouts must be told to ask heightForWidth().
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setCursor(Qt::PointingHandCursor);
    repaintOnAppearanceChange(this);
}

QString MessageImageView::defaultViewerFolder()
{
    return runtimeFolder::privateFolder() + QStringLiteral("/tandro-images");
}

QSize MessageImageView::sizeHint() const { return fittedImageSize(m_image.size(), maxSide, maxSide); }

int MessageImageView::heightForWidth(int width) const { return fittedImageSize(m_image.size(), width, maxSide).height(); }

void MessageImageView::paintEvent(QPaintEvent *)
{
    // Uses the same fitting as heightForWidth(), so the picture fills the height the layout
    // granted. An image that could not be decoded has an empty size and paints nothing.
    const QSize size = fittedImageSize(m_image.size(), width(), maxSide);
    if (size.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame(0, 0, size.width(), size.height());
    QPainterPath clip;
    clip.addRoundedRect(frame, cornerRadius, cornerRadius);
    // The clip is dropped again before the border is drawn, or it would cut off the outer part of
    // the stroke along the edge.
    painter.save();
    painter.setClipPath(clip);
    painter.drawImage(frame, m_image);
    painter.restore();
    strokeRoundedRect(painter, frame, cornerRadius, ThemeColors::borderSubtle.current(), 1);
}

void MessageImageView::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    // Dragging off the widget before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        openInDefaultViewer();
}

void MessageImageView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = makeContextMenu(this);
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

QMenu *MessageImageView::makeContextMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->addAction(QStringLiteral("Copy Image"), this, &MessageImageView::copyToPasteboard);
    menu->addAction(QStringLiteral("Save Image..."), this, &MessageImageView::showSavePanel);
    if (const std::optional<QString> &name = m_attachment.fileName()) {
        menu->addSeparator();
        // Shown as it is: an ampersand in the name is no shortcut mark.
        QAction *label = menu->addAction(QString(*name).replace(u'&', QStringLiteral("&&")));
        label->setEnabled(false);
    }
    return menu;
}

void MessageImageView::openInDefaultViewer()
{
    try {
        // Inside the try because looking up the default folder can throw too.
        const QString folder = m_viewerFolder.isEmpty() ? defaultViewerFolder() : m_viewerFolder;
        const QString path = writeViewerCopy(m_attachment, folder);
        if (m_opener)
            m_opener(QUrl::fromLocalFile(path));
    } catch (const std::exception &e) {
        printImageFailure(QStringLiteral("Failed to open image: ") + errorMessage(e));
        // Said on screen too: nothing else would show why the click did nothing.
        AlertSheet::alert(window(), QStringLiteral("The Image Cannot Be Opened"), errorMessage(e),
                          AlertSheet::Icon::warning)
            ->open();
    }
}

void MessageImageView::copyToPasteboard()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // Copies the decoded image at its full size, not the fitted one on screen.
    clipboard->setImage(m_image);
}

void MessageImageView::showSavePanel()
{
    // The application's own dialog, in its look and at the window's width.
    QFileDialog *dialog = makeThemedFileDialog(window(), QStringLiteral("Save Image"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilters({QStringLiteral("PNG image (*.png)"), QStringLiteral("JPEG image (*.jpg *.jpeg)")});
    dialog->selectFile(proposedImageFileName(m_attachment));
    // The handler works on its own copy and never touches this widget, which may be released by
    // its row while the dialog is still open.
    const ImageAttachment attachment = m_attachment;
    connect(dialog, &QFileDialog::fileSelected, dialog, [attachment](const QString &path) {
        if (path.isEmpty())
            return;
        try {
            saveImageAs(attachment, path);
        } catch (const std::exception &e) {
            printImageFailure(QStringLiteral("Failed to save image: ") + errorMessage(e));
        }
    });
    dialog->open();
}

} // namespace tandro::ui
