// Symbols named by text, drawn from the packaged icon font; a missing name draws a placeholder.
#pragma once

#include "ui/common/Theme.h"

#include <QWidget>

#include <optional>

class QPainter;

// Symbols are named by text ("bolt.fill", "brain", "chevron.up"). Each name maps
// to one glyph of the packaged Material Design icon font; a name without a glyph
// draws a neutral placeholder and is reported once on standard output, so
// missing entries of the table are found.
namespace tandro::ui {

// The font's code point for a symbol name; nullopt when the name is not mapped.
std::optional<char16_t> symbolGlyph(QStringView name);
// Every mapped symbol name, sorted.
QStringList mappedSymbolNames();

// The icon font, sized so that a glyph matches text of `size` points.
QFont symbolFont(qreal size);
bool symbolFontAvailable();

// Draws symbol `name` at `size` points centred in rect.
void paintSymbol(QPainter &painter, const QRectF &rect, const QString &name, qreal size, const QColor &color);

// A symbol as a widget: square of the symbol size unless a frame is set.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    explicit SymbolView(QString name = {}, qreal size = 13, DynamicColor color = SystemColors::secondary,
                        QWidget *parent = nullptr);

    void setSymbol(const QString &name);
    QString symbol() const { return m_name; }
    void setSize(qreal size);
    void setColor(DynamicColor color);
    DynamicColor color() const { return m_color; }
    // A fixed frame (e.g. 24 wide) in which the glyph is centred.
    void setFrame(QSize frame);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    qreal m_size;
    DynamicColor m_color;
    QSize m_frame;
};

} // namespace tandro::ui
