// Where the floating panels over the editor go, converting the editor's top-left frames to the screen's.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

// Where the floating panels over the editor go. Screen frames and results are
// in points with the origin at the bottom-left of the main screen and y
// growing upward; frames read from the editor (its completion list, its line
// markers, the cursor point) have the origin at the top-left and y growing
// downward, and are converted here with the main screen's height.
namespace tandro::placement {

// The suggestion panel's size: the fitting size with the width clamped to
// 200...500 and the height to 60...200.
QSizeF suggestionPanelSize(QSizeF fitting);

// Right of the editor's completion list, 8 points away (left of it when the
// panel would leave the screen), top edges level.
QRectF besideCompletionList(const QRectF &screen, const QRectF &listFrame, QSizeF size);

// Top edge 28 points below the cursor point; above it (bottom edge 4 points
// over it) when that would leave the screen at the bottom.
QRectF nearCursor(const QRectF &screen, QPointF cursor, QSizeF size);

// The error-correction button for a line marker: a square as tall as the
// marker whose right edge is 4 points left of it, top edges level. Gives the
// top-left point and the side.
struct ButtonPlacement {
    QPointF topLeft;
    double size = 0;
};
ButtonPlacement besideLineMarker(double screenHeight, const QRectF &markerFrame);

// Whether a button at frame must move to topLeft: more than 2 points off in x
// or in its top edge.
bool buttonNeedsMove(const QRectF &frame, QPointF topLeft);

// The model name as the panel's badge shows it ("gpt-4o-mini-…" → "4o-mini-…").
QString shortModelName(const QString &model);

} // namespace tandro::placement
