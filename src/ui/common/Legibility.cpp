// How a text colour is darkened or lightened, keeping its hue, until it reads on its surfaces.
#include "ui/common/Legibility.h"

#include <algorithm>

namespace tandro::ui {

namespace {

constexpr double target = 6.0;

QColor composed(const QColor &top, const QColor &bottom)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + bottom.redF() * (1 - a)),
                            static_cast<float>(top.greenF() * a + bottom.greenF() * (1 - a)),
                            static_cast<float>(top.blueF() * a + bottom.blueF() * (1 - a)));
}

} // namespace

QColor legibleTextColor(const QColor &color, Appearance appearance)
{
    if (!color.isValid() || color.alpha() == 0)
        return color;
    const bool dark = appearance == Appearance::dark;
    const QColor window = dark ? ThemeColors::surface.dark : ThemeColors::background.light;
    const QColor opaque = composed(color, window);
    // Text for filled controls: white on a fill in the light appearance,
    // near black on the accent in the dark. Against black the contrast is
    // (luminance + 0.05) / 0.05: above 13 is a luminance over 0.6, below 2
    // one under 0.05.
    const double againstBlack = contrastRatio(opaque, Qt::black);
    if ((!dark && againstBlack > 13) || (dark && againstBlack < 2))
        return color;
    if (contrastRatio(opaque, window) >= target)
        return color;
    float hue = 0;
    float saturation = 0;
    float lightness = 0;
    opaque.getHslF(&hue, &saturation, &lightness);
    QColor adjusted = opaque;
    for (int step = 0; step < 50 && contrastRatio(adjusted, window) < target; ++step) {
        lightness = dark ? std::min(1.0f, lightness + 0.02f) : std::max(0.0f, lightness - 0.02f);
        adjusted = QColor::fromHslF(hue, saturation, lightness);
    }
    return adjusted;
}

QColor visibleRuleColor(const QColor &color, Appearance appearance)
{
    if (!color.isValid() || color.alpha() == 0)
        return color;
    // What rules sit on: the window, the cards, and the popover and panel
    // materials, the nearest of them to a rule's own colour (darker than the
    // window in the light appearance, lighter in the dark).
    const bool darkAppearance = appearance == Appearance::dark;
    const QColor backgrounds[] = {ThemeColors::background.resolve(appearance), ThemeColors::surface.resolve(appearance),
                                  darkAppearance ? QColor(40, 40, 44) : QColor(236, 236, 238)};
    const auto showsBy = [&](const QColor &rule, double ratio) {
        return std::all_of(std::begin(backgrounds), std::end(backgrounds), [&](const QColor &background) {
            return contrastRatio(composed(rule, background), background) >= ratio;
        });
    };
    if (showsBy(color, ruleContrast))
        return color;
    // A rule that has to be deepened goes a little past the line, so it still
    // shows on the tinted fills between those materials (a card's inset rows).
    const auto shows = [&](const QColor &rule) { return showsBy(rule, ruleContrast + 0.08); };
    // Deepen the rule's own colour (its hue kept) until it shows on all of them.
    float hue = 0;
    float saturation = 0;
    float lightness = 0;
    QColor opaque = composed(color, backgrounds[1]);
    opaque.getHslF(&hue, &saturation, &lightness);
    QColor adjusted = opaque;
    for (int step = 0; step < 60 && !shows(adjusted); ++step) {
        lightness = darkAppearance ? std::min(1.0f, lightness + 0.01f) : std::max(0.0f, lightness - 0.01f);
        adjusted = QColor::fromHslF(hue, saturation, lightness);
    }
    return adjusted;
}

DynamicColor visibleRuleColor(DynamicColor color)
{
    return {visibleRuleColor(color.dark, Appearance::dark), visibleRuleColor(color.light, Appearance::light)};
}

} // namespace tandro::ui
