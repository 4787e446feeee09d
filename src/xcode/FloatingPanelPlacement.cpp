// The floating panels' sizes and frames beside the completion list, the cursor or a line marker.
#include "xcode/FloatingPanelPlacement.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace tandro::placement {

// Computes panel and button geometry as pure functions of their arguments. Frames read from the
// editor are flipped with the screen height, and then each placement tries its preferred side and
// falls back when an edge of the screen is crossed.
QSizeF suggestionPanelSize(QSizeF fitting)
{
    const double width = std::min(std::max(fitting.width(), 200.0), 500.0);
    const double height = std::min(std::max(fitting.height(), 60.0), 200.0);
    return {width, height};
}

QRectF besideCompletionList(const QRectF &screen, const QRectF &listFrame, QSizeF size)
{
    const double screenHeight = screen.height();
    // With a screen 1000 high, a list at y 200 and 100 high gets y 700, so its upper edge is at
    // 800.
    const QRectF list(listFrame.x(), screenHeight - listFrame.y() - listFrame.height(), listFrame.width(),
                      listFrame.height());
    double x = list.right() + 8;
    if (x + size.width() > screen.right())
        x = list.left() - size.width() - 8;
    double y = list.bottom() - size.height(); // list.bottom() is the top edge (maxY) here
    if (screen.left() > x)
        x = screen.left() + 10;
    if (screen.top() > y)
        y = screen.top() + 10;
    return {x, y, size.width(), size.height()};
}

QRectF nearCursor(const QRectF &screen, QPointF cursor, QSizeF size)
{
    // With a screen 1000 high, a cursor at y 300 and a panel 100 high, base is 676 and y ends at
    // 572, putting the top edge at 672.
    const double base = screen.height() - cursor.y() - 24;
    double y = base - size.height();
    double x = cursor.x();
    if (x + size.width() > screen.right())
        x = screen.right() - size.width() - 10;
    y -= 4;
    if (screen.left() > x)
        x = screen.left() + 10;
    // QRectF's top() is the smallest y, here the screen's lower edge. For a cursor at y 900 the
    // same panel would start at -28, so it moves to 104, just over the cursor at 100.
    if (y < screen.top())
        y = base + 28;
    return {x, y, size.width(), size.height()};
}

ButtonPlacement besideLineMarker(double screenHeight, const QRectF &markerFrame)
{
    const double side = markerFrame.height();
    return {QPointF(markerFrame.x() - side - 4, screenHeight - markerFrame.y()), side};
}

bool buttonNeedsMove(const QRectF &frame, QPointF topLeft)
{
    // y plus height is the top edge when y grows upward. A shift of exactly 2 points does not
    // count.
    return std::abs(frame.x() - topLeft.x()) > 2 || std::abs(frame.y() + frame.height() - topLeft.y()) > 2;
}

QString shortModelName(const QString &model)
{
    QString name = model;
    name.replace(QLatin1String("gpt-4o-mini"), QLatin1String("4o-mini"));
    name.replace(QLatin1String("gpt-4o"), QLatin1String("4o"));
    name.replace(QLatin1String("claude-3-5-sonnet"), QLatin1String("sonnet"));
    name.replace(QLatin1String("claude-3-5-haiku"), QLatin1String("haiku"));
    return name;
}

} // namespace tandro::placement
