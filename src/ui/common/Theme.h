// The application's colours and fonts: colours with dark and light variants, fonts and the type scale.
#pragma once

#include "model/SystemColor.h"

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QObject>
#include <QPalette>

class QWidget;

// The application's colours and fonts.
//
// Colours are DynamicColor values: a dark and a light variant, resolved when a
// view paints, so one constant follows a change of appearance without being
// rebuilt. Views keep the DynamicColor (not a resolved QColor) and repaint on
// Theme::appearanceChanged:
//
//   painter.fillPath(shape, ThemeColors::surface.current());
//   label->setPalette(...);   // or use the helpers of ui/common/Toolkit.h
//
// Fonts are FontSpec values (size in points, weight, design) turned into a QFont
// with font(). A point here is a device-independent pixel, so sizes are pixel
// sizes whatever the screen's DPI.
namespace tandro::ui {

enum class Appearance { light, dark };

// A colour with a variant per appearance; a colour given once has the same
// value in both.
struct DynamicColor {
    QColor dark;
    QColor light;

    constexpr DynamicColor() = default;
    constexpr DynamicColor(QColor both) : dark(both), light(both) {} // NOLINT: implicit on purpose
    constexpr DynamicColor(QColor darkColor, QColor lightColor) : dark(darkColor), light(lightColor) {}

    QColor resolve(Appearance appearance) const { return appearance == Appearance::dark ? dark : light; }
    // The variant of the application's current appearance.
    QColor current() const;
    // The same colour with its opacity multiplied by factor (0..1), in both variants.
    DynamicColor opacity(double factor) const;

    friend bool operator==(const DynamicColor &a, const DynamicColor &b)
    {
        return a.dark == b.dark && a.light == b.light;
    }
};

// sRGB from 0xRRGGBB, optionally at an opacity (0..1).
constexpr QColor rgb(quint32 hex, double opacity = 1.0)
{
    return QColor(static_cast<int>((hex >> 16) & 0xff), static_cast<int>((hex >> 8) & 0xff),
                  static_cast<int>(hex & 0xff), static_cast<int>(opacity * 255.0 + 0.5));
}
constexpr QColor white(double opacity) { return rgb(0xFFFFFF, opacity); }
constexpr QColor black(double opacity) { return rgb(0x000000, opacity); }

// The theme colours.
struct ThemeColors {
    static constexpr DynamicColor background{rgb(0x050508), rgb(0xFFFFFF)};
    static constexpr DynamicColor secondaryBackground{rgb(0x0A0A0F), rgb(0xF8F9FA)};
    static constexpr DynamicColor surface{rgb(0x111118), rgb(0xF1F3F5)};
    static constexpr DynamicColor textPrimary{rgb(0xFFFFFF), rgb(0x1A1A2E)};
    static constexpr DynamicColor textSecondary{white(0.70), rgb(0x495057)};
    static constexpr DynamicColor textTertiary{white(0.50), rgb(0x5C636A)};
    static constexpr DynamicColor textMuted{rgb(0x94A3B8), rgb(0x5C636A)};
    static constexpr DynamicColor accent{rgb(0x06B6D4)};
    // Text and symbols on an accent fill (the accent is too light for white).
    static constexpr DynamicColor textOnAccent{rgb(0x050508)};
    static constexpr DynamicColor secondaryTextOnAccent{rgb(0x050508, 0.8)};
    // An @-mention among textOnAccent: a dark violet that stands apart from it.
    static constexpr DynamicColor mentionOnAccent{rgb(0x3B0764)};
    // The accent as a text colour: darker on light backgrounds so that it reads.
    static constexpr DynamicColor accentText{rgb(0x06B6D4), rgb(0x0B6477)};
    static constexpr DynamicColor borderSubtle{white(0.05), rgb(0xE9ECEF)};
    static constexpr DynamicColor divider{white(0.08), rgb(0xDEE2E6)};
    static constexpr DynamicColor controlBackground{white(0.05), black(0.03)};
    static constexpr DynamicColor border{white(0.08), rgb(0xDEE2E6)};
    static constexpr DynamicColor success{rgb(0x10B981)};
    // Success text: the success colour, darker on light backgrounds so that it reads.
    static constexpr DynamicColor successText{rgb(0x10B981), rgb(0x046C4E)};
    static constexpr DynamicColor warning{rgb(0xF59E0B)};
    static constexpr DynamicColor error{rgb(0xEF4444)};
    // Error text: the error colour, darker on light backgrounds so that it reads.
    static constexpr DynamicColor errorText{rgb(0xEF4444), rgb(0xB91C1C)};
    static constexpr DynamicColor info{rgb(0x06B6D4)};
    static constexpr DynamicColor fillSubtle{white(0.05), black(0.03)};
    static constexpr DynamicColor fillMedium{white(0.08), black(0.05)};
    static constexpr DynamicColor fillStrong{white(0.12), black(0.08)};
    static constexpr DynamicColor successBackground{rgb(0x10B981, 0.2)};
    static constexpr DynamicColor errorBackground{rgb(0xEF4444, 0.2)};
    static constexpr DynamicColor syntaxKeyword{rgb(0xFF7AB2), rgb(0x9B2393)};
    static constexpr DynamicColor syntaxType{rgb(0x4EC9B0), rgb(0x0B4F79)};
    static constexpr DynamicColor syntaxComment{rgb(0x6A9955), rgb(0x5D6C79)};
    static constexpr DynamicColor syntaxProperty{rgb(0x9CDCFE), rgb(0x326D74)};
};

// The platform's named colours, which follow the appearance too.
struct SystemColors {
    static constexpr DynamicColor red{rgb(0xFF453A), rgb(0xFF3B30)};
    static constexpr DynamicColor orange{rgb(0xFF9F0A), rgb(0xFF9500)};
    static constexpr DynamicColor yellow{rgb(0xFFD60A), rgb(0xFFCC00)};
    static constexpr DynamicColor green{rgb(0x32D74B), rgb(0x28CD41)};
    // Green as a text colour: darker on light backgrounds so that it reads.
    static constexpr DynamicColor greenText{rgb(0x32D74B), rgb(0x1A6E30)};
    // Red as a text colour: darker on light backgrounds so that it reads.
    static constexpr DynamicColor redText{rgb(0xFF6961), rgb(0xA8201A)};
    // Orange and blue as text colours, darker on light backgrounds.
    static constexpr DynamicColor orangeText{rgb(0xFF9F0A), rgb(0x9A4A00)};
    static constexpr DynamicColor blueText{rgb(0x409CFF), rgb(0x0058C7)};
    static constexpr DynamicColor blue{rgb(0x0A84FF), rgb(0x007AFF)};
    static constexpr DynamicColor purple{rgb(0xBF5AF2), rgb(0xAF52DE)};
    static constexpr DynamicColor pink{rgb(0xFF375F), rgb(0xFF2D55)};
    static constexpr DynamicColor cyan{rgb(0x64D2FF), rgb(0x55BEF0)};
    static constexpr DynamicColor gray{rgb(0x98989D), rgb(0x8E8E93)};
    // Text and symbols: "primary" and "secondary" are the label colours.
    static constexpr DynamicColor primary{white(0.85), black(0.85)};
    static constexpr DynamicColor label{white(0.85), black(0.85)};
    static constexpr DynamicColor secondary{white(0.55), black(0.60)};
    static constexpr DynamicColor tertiaryLabel{white(0.25), black(0.26)};
    static constexpr DynamicColor clear{QColor(0, 0, 0, 0)};
};

// The platform colour of a colour name that values carry.
DynamicColor systemColor(SystemColor color);

// The contrast ratio of two opaque colours (1 to 21).
double contrastRatio(const QColor &a, const QColor &b);
// Text on a filled control of the given colour: white where it reads (4.5:1),
// otherwise the dark text used on the accent; resolved per appearance.
DynamicColor textOnFill(DynamicColor fill);

// Other names of the theme colours, mapped by value: several families of
// views name the same colours differently. Each struct is the vocabulary of one
// family and keeps every theme name that family does not redefine, so a view
// uses one struct for all its colours, with the names its description uses.
// Beware that "surface" differs: in ComponentColors it is the outline colour.
//
// Popovers, dialogs and the shared components of this module.
struct ComponentColors : ThemeColors {
    static constexpr DynamicColor tertiaryBackground = ThemeColors::surface;
    static constexpr DynamicColor primaryText = ThemeColors::textPrimary;
    static constexpr DynamicColor secondaryText = ThemeColors::textSecondary;
    static constexpr DynamicColor tertiaryText = ThemeColors::textTertiary;
    static constexpr DynamicColor mutedText = ThemeColors::textMuted;
    static constexpr DynamicColor surface = ThemeColors::borderSubtle;
    static constexpr DynamicColor subtleFill = ThemeColors::fillSubtle;
    static constexpr DynamicColor cardBackground = ThemeColors::fillSubtle;
    static constexpr DynamicColor hoverFill = ThemeColors::fillMedium;
};
// The chat window and its panel.
struct ChatColors : ThemeColors {
    static constexpr DynamicColor backgroundPrimary = ThemeColors::background;
    static constexpr DynamicColor backgroundTertiary = ThemeColors::surface;
    static constexpr DynamicColor subtleFill = ThemeColors::fillSubtle;
    static constexpr DynamicColor subtleFillHover = ThemeColors::fillMedium;
    static constexpr DynamicColor badgeFill = ThemeColors::fillStrong;
    static constexpr DynamicColor successSubtle = ThemeColors::successBackground;
    static constexpr DynamicColor errorSubtle = ThemeColors::errorBackground;
};
// The settings pages.
struct SettingsColors : ThemeColors {
    static constexpr DynamicColor primaryBackground = ThemeColors::background;
    static constexpr DynamicColor secondaryBackground = ThemeColors::surface;
    static constexpr DynamicColor primaryText = ThemeColors::textPrimary;
    static constexpr DynamicColor secondaryText = ThemeColors::textSecondary;
    static constexpr DynamicColor tertiaryText = ThemeColors::textTertiary;
    static constexpr DynamicColor subtleBorder = ThemeColors::borderSubtle;
    static constexpr DynamicColor fieldBorder = ThemeColors::borderSubtle;
    static constexpr DynamicColor cardBorder = ThemeColors::border;
    static constexpr DynamicColor subtleFill = ThemeColors::fillSubtle;
};

// The linear accent gradient, leading edge to trailing edge of rect.
QLinearGradient accentGradient(const QRectF &rect, Qt::LayoutDirection direction = Qt::LeftToRight);

// ---------------------------------------------------------------------------
// Fonts

enum class FontDesign { standard, rounded, monospaced };

struct FontSpec {
    qreal size = 13; // points
    QFont::Weight weight = QFont::Normal;
    FontDesign design = FontDesign::standard;

    QFont font() const;
    constexpr FontSpec withWeight(QFont::Weight w) const { return {size, w, design}; }
    constexpr FontSpec withDesign(FontDesign d) const { return {size, weight, d}; }
    friend constexpr bool operator==(const FontSpec &, const FontSpec &) = default;
};

struct ThemeFonts {
    static constexpr FontSpec title{24, QFont::Bold, FontDesign::rounded};
    static constexpr FontSpec headline{16, QFont::DemiBold, FontDesign::rounded};
    static constexpr FontSpec subheadline{14, QFont::DemiBold, FontDesign::rounded};
    static constexpr FontSpec body{13, QFont::Normal, FontDesign::rounded};
    static constexpr FontSpec callout{12, QFont::Normal, FontDesign::rounded};
    static constexpr FontSpec calloutEmphasis{12, QFont::Medium, FontDesign::rounded};
    static constexpr FontSpec caption{11, QFont::Normal, FontDesign::rounded};
    static constexpr FontSpec tiny{10, QFont::Medium, FontDesign::rounded};
    static constexpr FontSpec code{13, QFont::Normal, FontDesign::monospaced};
    static constexpr FontSpec codeSmall{11, QFont::Normal, FontDesign::monospaced};
    static constexpr FontSpec codeTiny{10, QFont::Normal, FontDesign::monospaced};
};
// Other names of the theme fonts (see the colour aliases above).
struct ComponentFonts : ThemeFonts {
    static constexpr FontSpec calloutMedium = ThemeFonts::calloutEmphasis;
};
struct ChatFonts : ThemeFonts {
    static constexpr FontSpec monospaced10 = ThemeFonts::codeTiny;
    static constexpr FontSpec monospaced11 = ThemeFonts::codeSmall;
    static constexpr FontSpec monospaced13 = ThemeFonts::code;
    static constexpr FontSpec rounded10Medium = ThemeFonts::tiny;
    static constexpr FontSpec rounded11 = ThemeFonts::caption;
    static constexpr FontSpec rounded12Medium = ThemeFonts::calloutEmphasis;
    static constexpr FontSpec rounded13 = ThemeFonts::body;
};

// The platform's text styles, by size.
enum class TextStyle { largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption, caption2 };
FontSpec textStyle(TextStyle style, QFont::Weight weight = QFont::Normal, FontDesign design = FontDesign::standard);

// The type scale: the sizes above are those of the desktop's usual 10-point
// font; a larger application font scales every text in proportion (an
// 18-point desktop font draws them 1.8 times as large). A smaller one, or
// one set in pixels, leaves them as they are: they are small enough.
inline constexpr qreal referenceFontPointSize = 10;
qreal typeScale();

// The system font at a size (scaled by typeScale), weight and design: the
// standard design is the application font's family (the desktop's), rounded
// a packaged rounded family or else that one, monospaced a packaged
// monospaced family.
QFont systemFont(qreal size, QFont::Weight weight = QFont::Normal, FontDesign design = FontDesign::standard);
QString fontFamily(FontDesign design);

// ---------------------------------------------------------------------------
// Appearance

enum class AppearancePreference { system, light, dark };

// Decides the application's appearance: by default from the lightness of the
// desktop palette's window colour (dark below the middle), following the
// desktop's changes; a preference can force light or dark.
//
// With a QApplication the theme drives Qt's own controls too: it installs
// ThemeStyle (ui/common/ThemeStyle.h) and sets the application palette to the
// appearance's themePalette(), switching it before appearanceChanged is sent.
// The desktop's palette is kept apart, so a palette set by anyone else counts
// as the desktop's.
class Theme final : public QObject {
    Q_OBJECT
public:
    // The one instance; made on first use (needs the GUI application object).
    static Theme &instance();

    Appearance appearance() const { return m_appearance; }
    AppearancePreference preference() const { return m_preference; }
    void setPreference(AppearancePreference preference);

    // The appearance that a palette implies.
    static Appearance appearanceOf(const QPalette &palette);

Q_SIGNALS:
    void appearanceChanged(tandro::ui::Appearance appearance);
    // The application font changed while running, its size (and with it
    // typeScale()) or its family: views made with the old font take their
    // fonts and sizes anew.
    void typeScaleChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Theme();
    void install();
    void refresh(bool forceApply = false);
    void applyPalette();
    void rereadDesktopPalette();

    Appearance m_appearance = Appearance::light;
    AppearancePreference m_preference = AppearancePreference::system;
    QPalette m_desktopPalette;
    bool m_applying = false;
    bool m_desktopCheckPending = false;
    qreal m_typeScale = 1;
    QString m_family;
};

// The current appearance; light when no GUI application exists.
Appearance currentAppearance();

// Calls receiver->update() whenever the appearance changes, and also
// updateGeometry() when the type scale changes (a view that takes its fonts
// and symbol sizes as it paints and measures).
void repaintOnAppearanceChange(QWidget *receiver);

// Sets the widget's font from the spec now and again whenever the type
// scale changes (text fields and editors, which keep the font they are given).
void setScaledFont(QWidget *widget, FontSpec font);

} // namespace tandro::ui
