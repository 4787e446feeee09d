// The mark of a model provider in a square that grows with the type scale; a symbol for a custom one.
#pragma once

#include "model/AIProvider.h"
#include "services/SVGPathParser.h"

#include <QPainterPath>
#include <QWidget>

namespace tandro::ui {

// SVG drawing commands as a painter path, every point multiplied by scale.
QPainterPath painterPathFromCommands(const QList<SVGPathParser::PathCommand> &commands, qreal scale = 1,
                                     Qt::FillRule fillRule = Qt::OddEvenFill);

// The mark of a public model provider, drawn in a square of `size` points at
// the default font, grown with the type scale.
// The four vector marks are our own neutral outlines; the custom provider
// shows the "server.rack" symbol at 0.8 × size in the secondary colour.
class ProviderLogo final : public QWidget {
    Q_OBJECT
public:
    explicit ProviderLogo(AIProvider provider, qreal size, QWidget *parent = nullptr);

    AIProvider provider() const { return m_provider; }
    qreal logoSize() const { return m_size; }
    QSize sizeHint() const override;

    // Whether the provider has a vector mark (every provider but custom).
    static bool hasVectorMark(AIProvider provider);
    // The mark's outline fitted into a canvas of that size (empty for custom).
    // Marks from path data are scaled uniformly and centred; marks built point
    // by point are scaled by the shorter side from the top-left corner. Paths
    // are built once per provider and canvas size and then reused.
    static QPainterPath markPath(AIProvider provider, const QSizeF &canvas);
    // Draws the mark (or the custom symbol) into canvas at its top-left
    // corner; the canvas is the size it shows at, type scale included.
    static void paintMark(QPainter &painter, AIProvider provider, const QRectF &canvas);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AIProvider m_provider;
    qreal m_size;
};

} // namespace tandro::ui
