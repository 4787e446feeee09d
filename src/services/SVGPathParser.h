// SVGPathParser: SVG path data as absolute drawing commands for the provider logos; never fails.
#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

namespace tandro {

// SVG path data (the text of a "d" attribute) as drawing commands with
// absolute coordinates, for the provider logos. The whole command set is read
// (move, line, horizontal and vertical line, cubic and quadratic curves with
// their smooth forms, elliptical arcs, close), absolute and relative. Parsing
// never fails: what cannot be read is skipped, and a missing number reads as 0.
class SVGPathParser {
public:
    struct PathCommand {
        enum class Kind { moveTo, lineTo, cubicBezier, quadraticBezier, close };
        Kind kind = Kind::close;
        QPointF to;
        // cubicBezier: both; quadraticBezier: control1 is the control point.
        QPointF control1;
        QPointF control2;

        static PathCommand moveTo(QPointF p) { return {Kind::moveTo, p, {}, {}}; }
        static PathCommand lineTo(QPointF p) { return {Kind::lineTo, p, {}, {}}; }
        static PathCommand cubicBezier(QPointF to, QPointF c1, QPointF c2) { return {Kind::cubicBezier, to, c1, c2}; }
        static PathCommand quadraticBezier(QPointF to, QPointF c) { return {Kind::quadraticBezier, to, c, {}}; }
        static PathCommand close() { return {}; }
        bool operator==(const PathCommand &) const = default;
    };

    // In the order of the data. Arcs come out as cubic curves, horizontal and
    // vertical lines as lines.
    static QList<PathCommand> parse(const QString &pathData);

    // The commands scaled to fit the target size without distortion and
    // centred along the other axis. The interface layer draws the result
    // element by element (move, line, cubic, quadratic, close).
    static QList<PathCommand> makePath(const QList<PathCommand> &commands, const QRectF &viewBox,
                                       const QSizeF &targetSize);
};

} // namespace tandro
