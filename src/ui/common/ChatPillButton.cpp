// How a pill button lays out its symbols and title, cutting the title where its row is short.
#include "ui/common/ChatPillButton.h"

#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QtMath>

#include <algorithm>

namespace tandro::ui {

// Lays out and paints a button as a row of up to three pieces: leading symbol, title, trailing
// symbol. The size hints, the title's room and the painting take their pieces from the same
// helper, so measured and drawn widths agree. Setters that affect the size call updateGeometry().
// Whether the title is cut depends on the current width, so it is worked out afresh at each paint
// and, for the tooltip, on a resize or a change of title or font.
ChatPillButton::ChatPillButton(QString symbol, QString title, QWidget *parent)
    : QAbstractButton(parent), m_symbol(std::move(symbol))
{
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus); // reached by Tab; a click leaves the focus where it is
    // Never wider than its content; narrower (its title cut) where the row is short.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    repaintOnAppearanceChange(this);
}

void ChatPillButton::setSymbol(const QString &symbol, qreal size)
{
    m_symbol = symbol;
    m_symbolSize = size;
    updateGeometry();
    update();
}

void ChatPillButton::setTrailingSymbol(const QString &symbol, qreal size)
{
    m_trailing = symbol;
    m_trailingSize = size;
    updateGeometry();
    update();
}

// A new title can leave the width as it was, and then no resize event comes, so the tooltip is
// brought up to date here too.
void ChatPillButton::setTitle(const QString &title)
{
    setText(title);
    updateGeometry();
    followElision();
}

void ChatPillButton::setFontSpec(FontSpec font)
{
    m_font = font;
    updateGeometry();
    update();
    followElision();
}

// The colours are kept as dynamic values and resolved with current() in paintEvent, so each paint
// picks up the appearance of that moment.
void ChatPillButton::setColors(DynamicColor foreground, DynamicColor background)
{
    m_foreground = foreground;
    m_background = background;
    update();
}

void ChatPillButton::setStroke(DynamicColor color, qreal width)
{
    m_stroke = color;
    m_strokeWidth = width;
    update();
}

void ChatPillButton::setRadius(qreal radius)
{
    m_radius = radius;
    update();
}

void ChatPillButton::setPadding(int horizontal, int vertical)
{
    m_padH = horizontal;
    m_padV = vertical;
    updateGeometry();
}

void ChatPillButton::setSpacing(int spacing)
{
    m_spacing = spacing;
    updateGeometry();
}

void ChatPillButton::setFrameSize(QSize size)
{
    m_frame = size;
    // A default QSize() is invalid and brings back sizing by content. QSize(0, 0) counts as valid
    // and would fix the button at that size.
    setSizePolicy(size.isValid() ? QSizePolicy::Fixed : QSizePolicy::Maximum, QSizePolicy::Fixed);
    updateGeometry();
}

void ChatPillButton::setCircular(bool circular)
{
    m_circular = circular;
    update();
}

namespace {

struct PillPiece {
    enum Kind { symbol, text } kind;
    QString value;
    qreal size;
    qreal width;
};

// Empty parts yield no piece, so they take no spacing either. A symbol's slot is 1.2 times its
// size: 14.4 wide for size 12.
QList<PillPiece> pillPieces(const QString &lead, qreal leadSize, const QString &title, const QFont &font,
                            const QString &trail, qreal trailSize)
{
    QList<PillPiece> pieces;
    if (!lead.isEmpty())
        pieces.append({PillPiece::symbol, lead, leadSize, leadSize * 1.2});
    if (!title.isEmpty())
        pieces.append({PillPiece::text, title, 0, QFontMetricsF(font).horizontalAdvance(title)});
    if (!trail.isEmpty())
        pieces.append({PillPiece::symbol, trail, trailSize, trailSize * 1.2});
    return pieces;
}

} // namespace

// A fixed frame overrides content and padding. Otherwise, with the default metrics, a lone symbol
// of size 12 gives 15 + 16 = 31 by 15 + 12 = 27. Rounding up keeps the whole title fitting at the
// hinted width.
QSize ChatPillButton::sizeHint() const
{
    if (m_frame.isValid())
        return scaledSize(m_frame);
    const QFont font = m_font.font();
    const auto pieces = pillPieces(m_symbol, m_symbolSize, text(), font, m_trailing, m_trailingSize);
    qreal width = 0;
    // Without a title the font's height plays no part, so a button of symbols alone is sized by
    // them.
    qreal height = text().isEmpty() ? 0 : QFontMetricsF(font).height();
    for (const auto &piece : pieces) {
        width += piece.width;
        if (piece.kind == PillPiece::symbol)
            height = std::max(height, piece.size * 1.2);
    }
    // With no pieces the count of gaps would be -1; the clamp keeps the spacing from shrinking the
    // width.
    width += m_spacing * std::max<qsizetype>(0, pieces.size() - 1);
    return {qCeil(width) + 2 * m_padH, qCeil(height) + 2 * m_padV};
}

QSize ChatPillButton::minimumSizeHint() const
{
    const QSize whole = sizeHint();
    if (m_frame.isValid() || text().isEmpty())
        return whole;
    const QFontMetricsF metrics(m_font.font());
    const qreal cut = metrics.horizontalAdvance(text()) - metrics.horizontalAdvance(QChar(0x2026));
    // Rounding the saving down errs towards a wider button: a title of 80.6 and an ellipsis of 10
    // save 70, not 70.6. A title narrower than the ellipsis saves nothing.
    return {std::max(0, whole.width() - std::max(0, qFloor(cut))), whole.height()};
}

// With the default metrics, a width of 100 and one leading symbol leave 100 - (6 + 16 + 14.4) =
// 63.6. The result is negative when the symbols and padding alone exceed the width.
qreal ChatPillButton::titleRoom() const
{
    const QFont font = m_font.font();
    const auto pieces = pillPieces(m_symbol, m_symbolSize, text(), font, m_trailing, m_trailingSize);
    qreal others = m_spacing * std::max<qsizetype>(0, pieces.size() - 1) + 2 * m_padH;
    for (const auto &piece : pieces)
        if (piece.kind == PillPiece::symbol)
            others += piece.width;
    return width() - others;
}

bool ChatPillButton::isTitleElided() const
{
    if (m_frame.isValid() || text().isEmpty() || width() <= 0)
        return false;
    // The half pixel of tolerance keeps fractional text widths from counting as a cut.
    return QFontMetricsF(m_font.font()).horizontalAdvance(text()) > titleRoom() + 0.5;
}

void ChatPillButton::followElision()
{
    // A tooltip the owner set stays theirs.
    if (toolTip() != m_elisionTip)
        return;
    const QString tip = isTitleElided() ? text() : QString();
    if (tip == m_elisionTip)
        return;
    // Remembered so that the comparison above recognises this tooltip as the button's own next
    // time.
    m_elisionTip = tip;
    setToolTip(tip);
}

void ChatPillButton::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    followElision();
}

void ChatPillButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    if (m_circular) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_background.current());
        painter.drawEllipse(box);
    } else {
        fillRoundedRect(painter, box, m_radius, m_background.current());
        if (m_strokeWidth > 0)
            strokeRoundedRect(painter, box, m_radius, m_stroke.current(), m_strokeWidth);
    }
    const QFont font = m_font.font();
    auto pieces = pillPieces(m_symbol, m_symbolSize, text(), font, m_trailing, m_trailingSize);
    // A title longer than its room is cut where it must be.
    if (isTitleElided()) {
        // The room can be negative in a very narrow button, and a piece's width must not be.
        const qreal room = std::max<qreal>(0, titleRoom());
        for (auto &piece : pieces) {
            if (piece.kind != PillPiece::text)
                continue;
            piece.value = QFontMetricsF(font).elidedText(piece.value, Qt::ElideRight, room);
            // The slot takes the full room rather than the shortened text's width, so the row
            // exactly fills the space between the paddings.
            piece.width = room;
        }
    }
    // The leading symbol leads on the right in a right-to-left layout.
    if (layoutDirection() == Qt::RightToLeft)
        std::reverse(pieces.begin(), pieces.end());
    qreal total = m_spacing * std::max<qsizetype>(0, pieces.size() - 1);
    for (const auto &piece : pieces)
        total += piece.width;
    // The row is centred as a whole, which serves a fixed frame larger than its content as well.
    qreal x = box.center().x() - total / 2;
    const QColor color = m_foreground.current();
    // What the text is drawn in, for the views' contrast checks.
    setProperty("textColor", color);
    painter.setFont(font);
    for (const auto &piece : pieces) {
        const QRectF slot(x, box.top(), piece.width, box.height());
        if (piece.kind == PillPiece::symbol) {
            paintSymbol(painter, slot, piece.value, piece.size, color);
        } else {
            painter.setPen(color);
            drawTextLine(painter, slot, Qt::AlignCenter, piece.value);
        }
        x += piece.width + m_spacing;
    }
}

} // namespace tandro::ui
