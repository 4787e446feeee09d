// Lengths laid out for the default font, grown with the type scale; fixed sizes that follow it.
#pragma once

#include <QSize>

class QWidget;

namespace tandro::ui {

struct FontSpec;

// A length laid out for the default font, at the current type scale
// (typeScale()): unchanged at the default font, grown in proportion with a
// larger one.
int scaledLength(qreal length);
QSize scaledSize(QSize size);

// Whether a fixed size may grow only as far as the available area of the
// widget's screen (a popover's content, a dialog); the size given for the
// default font is kept as it is.
enum class ScreenBound { no, yes };

// Fixes the widget's size, width or height at a length given for the default
// font: scaled now and again whenever the type scale changes, so a control
// or panel that holds text or symbols grows with them. A width and a height
// set apart are both kept.
void setScaledFixedSize(QWidget *widget, QSize size, ScreenBound bound = ScreenBound::no);
void setScaledFixedWidth(QWidget *widget, int width, ScreenBound bound = ScreenBound::no);
void setScaledFixedHeight(QWidget *widget, int height, ScreenBound bound = ScreenBound::no);

// The height of a control that holds a line of `text`: `height` (given for
// the default font) scaled, or the text's line height with `padding` (scaled)
// above and below where that is more. The designs were measured with a
// family of short lines; one whose lines are taller (Noto Sans: a sixth)
// still fits.
int textFittedHeight(int height, const FontSpec &text, int padding);

// Fixes the height at textFittedHeight, now and on every change of the
// application font.
void setTextFixedHeight(QWidget *widget, int height, const FontSpec &text, int padding);

} // namespace tandro::ui
