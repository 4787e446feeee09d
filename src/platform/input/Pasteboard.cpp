// The pasteboard over the desktop clipboard: reading and writing its typed items and plain text.
#include "platform/input/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace tandro::input {

QList<PasteboardItem> ClipboardPasteboard::items() const
{
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    if (!mime)
        return {};
    PasteboardItem item;
    for (const QString &format : mime->formats())
        item.data.append({format, mime->data(format)});
    if (item.data.isEmpty())
        return {};
    return {item};
}

void ClipboardPasteboard::setString(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
}

QString ClipboardPasteboard::string() const
{
    return QGuiApplication::clipboard()->text();
}

void ClipboardPasteboard::setItems(const QList<PasteboardItem> &items)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (items.isEmpty()) {
        clipboard->clear();
        return;
    }
    // The clipboard holds one item: the types of every item are merged, the
    // first item's data winning for a type that several carry.
    auto *mime = new QMimeData; // owned by the clipboard
    for (const PasteboardItem &item : items) {
        for (const auto &[type, bytes] : item.data) {
            if (!mime->hasFormat(type))
                mime->setData(type, bytes);
        }
    }
    clipboard->setMimeData(mime);
}

} // namespace tandro::input
