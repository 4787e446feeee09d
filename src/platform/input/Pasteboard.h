// The general pasteboard (the desktop clipboard): its items, each a list of typed data.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

// The general pasteboard (the desktop clipboard): its items, each a list of
// typed data in the item's own order.
namespace tandro::input {

struct PasteboardItem {
    QList<std::pair<QString, QByteArray>> data; // (type, bytes)
    bool operator==(const PasteboardItem &) const = default;
};

class PasteboardProtocol {
public:
    virtual ~PasteboardProtocol() = default;
    virtual QList<PasteboardItem> items() const = 0;
    // Empties the pasteboard and puts text on it as a plain string.
    virtual void setString(const QString &text) = 0;
    // The plain string on the pasteboard, empty when there is none.
    virtual QString string() const = 0;
    // Empties the pasteboard and puts these items back on it.
    virtual void setItems(const QList<PasteboardItem> &items) = 0;
};

// The pasteboard over QClipboard. The desktop clipboard holds one item with
// any number of types (MIME formats). Needs a QGuiApplication.
class ClipboardPasteboard final : public PasteboardProtocol {
public:
    QList<PasteboardItem> items() const override;
    void setString(const QString &text) override;
    QString string() const override;
    void setItems(const QList<PasteboardItem> &items) override;
};

} // namespace tandro::input
