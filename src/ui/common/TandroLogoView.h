// The wordmark TANDRO as a dot matrix of accent-coloured dots.
#pragma once

#include <QWidget>

#include <array>

namespace tandro::ui {

// The wordmark TANDRO as a dot matrix: every letter is a grid of 4 columns by
// 7 rows whose cells hold an accent-coloured dot or stay empty. Letters are
// 1.5 × spacing apart; cells and rows `spacing` apart.
class TandroLogoView final : public QWidget {
    Q_OBJECT
public:
    using Glyph = std::array<const char *, 7>; // rows top to bottom; '#' a dot, '.' empty

    TandroLogoView(qreal dotSize, qreal spacing, QWidget *parent = nullptr);

    static const std::array<Glyph, 6> &glyphs();
    static QSizeF letterSize(qreal dotSize, qreal spacing);
    static QSizeF wordmarkSize(qreal dotSize, qreal spacing);
    // Every dot's cell, relative to the wordmark's top-left corner.
    static QList<QRectF> dotRects(qreal dotSize, qreal spacing);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_dotSize;
    qreal m_spacing;
};

} // namespace tandro::ui
