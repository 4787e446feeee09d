// How the dot-matrix wordmark is laid out and painted with its soft accent shadow.
#include "ui/common/TandroLogoView.h"

#include "ui/common/Theme.h"

#include <QPainter>

namespace tandro::ui {

// Lays the letters out from a fixed table of cell patterns and paints one circle per filled cell.
// The static functions hold the geometry and depend only on dot size and spacing: letterSize()
// feeds wordmarkSize() and dotRects(), which sizeHint() and paintEvent() call with the stored
// values. Size and dots thus come from the same formulas, and a change to the gaps has to be made
// in both wordmarkSize() and dotRects().
TandroLogoView::TandroLogoView(qreal dotSize, qreal spacing, QWidget *parent)
    : QWidget(parent), m_dotSize(dotSize), m_spacing(spacing)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

const std::array<TandroLogoView::Glyph, 6> &TandroLogoView::glyphs()
{
    static const std::array<Glyph, 6> letters = {{
        {"####", ".##.", ".##.", ".##.", ".##.", ".##.", ".##."}, // T
        {".##.", "#..#", "#..#", "####", "#..#", "#..#", "#..#"}, // A
        {"#..#", "##.#", "##.#", "#.##", "#.##", "#..#", "#..#"}, // N
        {"###.", "#..#", "#..#", "#..#", "#..#", "#..#", "###."}, // D
        {"####", "#..#", "#..#", "###.", "#.#.", "#..#", "#..#"}, // R
        {".##.", "#..#", "#..#", "#..#", "#..#", "#..#", ".##."}, // O
    }};
    return letters;
}

QSizeF TandroLogoView::letterSize(qreal dotSize, qreal spacing)
{
    return {4 * dotSize + 3 * spacing, 7 * dotSize + 6 * spacing};
}

QSizeF TandroLogoView::wordmarkSize(qreal dotSize, qreal spacing)
{
    const QSizeF letter = letterSize(dotSize, spacing);
    // Six letters with five gaps between them: dot size 4 and spacing 2 give letters of 22 by 40
    // and a width of 6 * 22 + 5 * 3 = 147.
    return {6 * letter.width() + 5 * 1.5 * spacing, letter.height()};
}

QList<QRectF> TandroLogoView::dotRects(qreal dotSize, qreal spacing)
{
    QList<QRectF> rects;
    const qreal letterWidth = letterSize(dotSize, spacing).width();
    for (size_t letter = 0; letter < glyphs().size(); ++letter) {
        // With the same numbers the letters start 25 apart, so the last begins at 125 and ends at
        // 147, the wordmark's width.
        const qreal left = static_cast<qreal>(letter) * (letterWidth + 1.5 * spacing);
        for (int row = 0; row < 7; ++row) {
            const char *cells = glyphs()[letter][static_cast<size_t>(row)];
            for (int column = 0; column < 4; ++column)
                if (cells[column] == '#')
                    rects.append(QRectF(left + column * (dotSize + spacing), row * (dotSize + spacing), dotSize, dotSize));
        }
    }
    return rects;
}

QSize TandroLogoView::sizeHint() const
{
    const QSizeF size = wordmarkSize(m_dotSize, m_spacing);
    return {qCeil(size.width()), qCeil(size.height())};
}

void TandroLogoView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSizeF size = wordmarkSize(m_dotSize, m_spacing);
    // Centres the wordmark when a layout gives the widget another size than its hint.
    painter.translate((width() - size.width()) / 2, (height() - size.height()) / 2);
    const QColor accent = ThemeColors::accent.current();
    QColor glow = accent;
    glow.setAlphaF(0.3f);
    painter.setPen(Qt::NoPen);
    const QList<QRectF> dots = dotRects(m_dotSize, m_spacing);
    // A soft accent shadow of radius 1 around every dot, then the dots.
    painter.setBrush(glow);
    // The shadows get a pass of their own so that none is laid over a neighbour's dot.
    for (const QRectF &dot : dots)
        painter.drawEllipse(dot.adjusted(-0.75, -0.75, 0.75, 0.75));
    painter.setBrush(accent);
    for (const QRectF &dot : dots)
        painter.drawEllipse(dot);
}

} // namespace tandro::ui
