// An image of a message fitted in 300 × 300: opened on a click, copied or saved from its menu.
#pragma once

#include "model/ImageAttachment.h"

#include <QDir>
#include <QImage>
#include <QUrl>
#include <QWidget>

#include <functional>

class QMenu;

// An image of a message, fitted into at most 300 × 300 with rounded corners.
// A click opens it in the desktop's viewer; its context menu copies it or
// saves it (as PNG or JPEG) to a file the user picks.
namespace tandro::ui {

// "image." and the mime type's extension ("image.jpg" for JPEG).
QString defaultImageFileName(ImageMimeType mimeType);
// The attachment's name, or the default one.
QString proposedImageFileName(const ImageAttachment &attachment);
// An image of size fitted into at most maxSide × maxSide (and the width
// offered), keeping its aspect ratio.
QSize fittedImageSize(QSize image, int availableWidth, int maxSide = 300);

// The name of the copy written for the viewer: the attachment name's base
// name (no folders, no extension; "image" when none is left) and the extension
// of the type the bytes really are. Empty when the bytes are no known image.
QString viewerCopyFileName(const ImageAttachment &attachment);
// Writes the viewer's copy into folder (created 0700 when missing; one that
// is not private to this user is refused), replacing an earlier copy of the
// same name; the file is created exclusively and never through a symbolic
// link. Throws the failure's text as an Error.
QString writeViewerCopy(const ImageAttachment &attachment, const QString &folder);
// Writes the image under path so that the name's suffix matches the bytes:
// the attachment's own bytes unchanged when the suffix names their type; the
// image converted when it names PNG or JPEG; otherwise (no suffix, or one of a
// type the bytes are not and cannot be converted to) the own bytes with their
// type's extension added. Returns the path written; throws the failure's text
// as an Error.
QString saveImageAs(const ImageAttachment &attachment, const QString &path);

class MessageImageView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxSide = 300;
    static constexpr qreal cornerRadius = 12;

    using Opener = std::function<void(const QUrl &url)>;

    explicit MessageImageView(ImageAttachment attachment, QWidget *parent = nullptr);

    const ImageAttachment &attachment() const { return m_attachment; }
    // Opens files in the desktop's viewer (by default the desktop's handler).
    void setOpener(Opener opener) { m_opener = std::move(opener); }
    // Where viewer copies go; empty (the default) for defaultViewerFolder().
    void setViewerFolder(QString folder) { m_viewerFolder = std::move(folder); }
    // "tandro-images" in the app's private runtime folder
    // (runtimeFolder::privateFolder(), whose Error it throws when there is none).
    static QString defaultViewerFolder();

    // Writes the viewer's copy and opens it; when it cannot be written, an
    // alert over the window says why.
    void openInDefaultViewer();
    void copyToPasteboard();
    void showSavePanel();
    // The context menu's entries (the caller owns the menu).
    QMenu *makeContextMenu(QWidget *parent);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    ImageAttachment m_attachment;
    QImage m_image;
    Opener m_opener;
    QString m_viewerFolder;
};

} // namespace tandro::ui
