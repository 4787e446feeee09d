// Keeps coloured text readable on its surfaces in both appearances by adjusting its lightness.
#pragma once

#include "ui/common/Theme.h"

#include <QColor>

// Text drawn in a hue reads on the surfaces and tints it sits on. A label
// given a colour that would fall short (the platform's orange, green or cyan
// on a light card, a mid grey, a dim red in the dark) draws a darker variant
// of it in the light appearance and a lighter one in the dark, keeping its
// hue. Colours meant for text on a filled control (white in the light
// appearance, near black in the dark) are left as they are.
namespace tandro::ui {

// The colour text given `color` is drawn in, in `appearance`. It reaches 6:1
// against the appearance's window (white, or the dark card colour), which
// keeps 4.5:1 on the light tints and dark cards the views lay under text.
QColor legibleTextColor(const QColor &color, Appearance appearance);

// Dividers and rules: the least contrast a rule keeps against the window and
// the cards it separates (a faint line that still shows, not a text's 3:1).
inline constexpr double ruleContrast = 1.35;

// The colour a rule given `color` is drawn in, in `appearance`: the colour
// itself where it shows against both the window and the card colour, else
// the same hue deepened (darker in the light appearance, lighter in the dark)
// until it does.
QColor visibleRuleColor(const QColor &color, Appearance appearance);
DynamicColor visibleRuleColor(DynamicColor color);

} // namespace tandro::ui

