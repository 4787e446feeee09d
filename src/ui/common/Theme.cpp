// How the theme resolves colours for an appearance, measures contrast and picks its font families and sizes.
#include "ui/common/Theme.h"

#include "ui/common/ThemeStyle.h"

#include <QApplication>
#include <QGuiApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>


namespace tandro::ui {

namespace {

// Turns an appearance and the application font into concrete colours and fonts, and keeps the
// application palette in step with the appearance. Theme remembers the desktop's palette apart
// from its own; refresh() derives the appearance from the preference and that palette, applies the
// matching theme palette and then signals. The event filter feeds outside palette, font and theme
// changes back into this cycle, with m_applying marking the changes the theme makes itself. The
// free functions at the end connect widgets to its signals.
bool hasFamily(const QString &family)
{
    return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

QString pickMonospacedFamily()
{
    for (const char *name : {"DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono"}) {
        const QString family = QString::fromLatin1(name);
        if (hasFamily(family))
            return family;
    }
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

// A packaged rounded family, or an empty name when none is installed.
QString pickRoundedFamily()
{
    for (const char *name : {"Nunito", "Varela Round", "M PLUS Rounded 1c"}) {
        const QString family = QString::fromLatin1(name);
        if (hasFamily(family))
            return family;
    }
    return {};
}

// The family of the application font, which is the desktop's unless the
// application set one: read each time, so a font changed while running is
// followed.
QString applicationFamily()
{
    if (qobject_cast<QGuiApplication *>(qApp))
        return QGuiApplication::font().family();
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

} // namespace

QColor DynamicColor::current() const { return resolve(currentAppearance()); }

DynamicColor DynamicColor::opacity(double factor) const
{
    // Scales the alpha a colour already has instead of replacing it: a factor of 0.5 takes an
    // alpha of 0.70 to about 0.35.
    auto scaled = [factor](QColor c) {
        c.setAlphaF(static_cast<float>(c.alphaF() * factor));
        return c;
    };
    return {scaled(dark), scaled(light)};
}

double contrastRatio(const QColor &a, const QColor &b)
{
    // Relative luminance: each sRGB channel is made linear first, then weighted by how bright the
    // eye sees it. Alpha plays no part.
    const auto luminance = [](const QColor &color) {
        const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // Putting the lighter colour on top makes the order of the arguments irrelevant. White on
    // black gives 1.05 / 0.05 = 21, equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

DynamicColor textOnFill(DynamicColor fill)
{
    const auto pick = [](const QColor &background) {
        // The contrast formula needs opaque colours, so a translucent fill is judged by its RGB
        // values alone, without what lies behind it.
        const QColor opaque = background.alpha() == 255 ? background : QColor(background.rgb());
        // White on the accent 0x06B6D4 reaches only about 2.4, so that fill gets the dark text.
        return contrastRatio(Qt::white, opaque) >= 4.5 ? QColor(Qt::white) : ThemeColors::textOnAccent.dark;
    };
    return {pick(fill.dark), pick(fill.light)};
}

DynamicColor systemColor(SystemColor color)
{
    switch (color) {
    case SystemColor::red: return SystemColors::red;
    case SystemColor::orange: return SystemColors::orange;
    case SystemColor::yellow: return SystemColors::yellow;
    case SystemColor::green: return SystemColors::green;
    case SystemColor::blue: return SystemColors::blue;
    case SystemColor::purple: return SystemColors::purple;
    case SystemColor::pink: return SystemColors::pink;
    case SystemColor::cyan: return SystemColors::cyan;
    case SystemColor::primary: return SystemColors::primary;
    case SystemColor::secondary: return SystemColors::secondary;
    case SystemColor::gray: break;
    }
    // Gray leaves the switch to end here, which also gives a value outside the enum a defined
    // result.
    return SystemColors::gray;
}

QLinearGradient accentGradient(const QRectF &rect, Qt::LayoutDirection direction)
{
    // A right-to-left layout swaps the end points, so the first colour stays at the leading edge.
    // The points are in rect's coordinates, so the gradient fits only what is painted in that same
    // system.
    const bool ltr = direction == Qt::LeftToRight;
    QLinearGradient gradient(ltr ? rect.left() : rect.right(), rect.center().y(), ltr ? rect.right() : rect.left(),
                             rect.center().y());
    gradient.setColorAt(0, rgb(0x06B6D4));
    gradient.setColorAt(1, rgb(0x22D3EE));
    return gradient;
}

QString fontFamily(FontDesign design)
{
    // The packaged families are looked up once; the font database does not
    // change under us. The standard family is the application font's.
    switch (design) {
    case FontDesign::monospaced: {
        static const QString family = pickMonospacedFamily();
        return family;
    }
    case FontDesign::rounded: {
        // An empty result is cached too: without a rounded family the search is not repeated, but
        // the fallback below still follows the application font.
        static const QString family = pickRoundedFamily();
        if (!family.isEmpty())
            return family;
        break;
    }
    case FontDesign::standard:
        break;
    }
    return applicationFamily();
}

qreal typeScale()
{
    const qreal points = QGuiApplication::font().pointSizeF();
    // pointSizeF() is -1 for a font set in pixels; the lower bound turns that into a scale of 1.
    return std::max<qreal>(1, points / referenceFontPointSize);
}

QFont systemFont(qreal size, QFont::Weight weight, FontDesign design)
{
    QFont font(fontFamily(design));
    // Pixel sizes are whole and must be above zero: size 11 at a scale of 1.2 is 13.2 and becomes
    // 13.
    font.setPixelSize(qMax(1, qRound(size * typeScale())));
    font.setWeight(weight);
    if (design == FontDesign::monospaced) {
        font.setStyleHint(QFont::Monospace);
        font.setFixedPitch(true);
    } else {
        font.setStyleHint(QFont::SansSerif);
    }
    return font;
}

QFont FontSpec::font() const { return systemFont(size, weight, design); }

FontSpec textStyle(TextStyle style, QFont::Weight weight, FontDesign design)
{
    qreal size = 13;
    switch (style) {
    case TextStyle::largeTitle: size = 26; break;
    case TextStyle::title: size = 22; break;
    case TextStyle::title2: size = 17; break;
    case TextStyle::title3: size = 15; break;
    case TextStyle::headline: size = 13; break;
    case TextStyle::body: size = 13; break;
    case TextStyle::callout: size = 12; break;
    case TextStyle::subheadline: size = 11; break;
    case TextStyle::footnote: size = 10; break;
    case TextStyle::caption: size = 10; break;
    case TextStyle::caption2: size = 10; break;
    }
    // Headline shares its size with body and stands out by weight alone. Normal is also the
    // default argument, so a caller who passes it explicitly gets bold as well.
    if (style == TextStyle::headline && weight == QFont::Normal)
        weight = QFont::Bold;
    return {size, weight, design};
}

// ---------------------------------------------------------------------------

Theme::Theme()
{
    // Taken before refresh() can put the theme's palette over it.
    if (qobject_cast<QGuiApplication *>(qApp))
        m_desktopPalette = QGuiApplication::palette();
    refresh();
}

void Theme::install()
{
    // Installing sends palette and style events to every widget, whose
    // handlers may ask for the theme: it exists by then.
    if (qobject_cast<QApplication *>(qApp) && !qobject_cast<ThemeStyle *>(QApplication::style())) {
        // Keeps eventFilter() from taking a palette change raised by the new style for the
        // desktop's.
        m_applying = true;
        QApplication::setStyle(new ThemeStyle);
        m_applying = false;
    }
    if (qApp)
        qApp->installEventFilter(this);
    if (qobject_cast<QGuiApplication *>(qApp)) {
        // The starting values that eventFilter() compares with; without them the first font event
        // could announce a change that never happened.
        m_typeScale = typeScale();
        m_family = QGuiApplication::font().family();
    }
    // Forced because m_appearance starts as light: on a light desktop nothing counts as changed,
    // and the theme's palette would not be applied.
    refresh(true);
}

Theme &Theme::instance()
{
    // The GUI thread's object: made and installed on first use.
    static Theme *theme = nullptr;
    if (!theme) {
        theme = new Theme();
        if (qApp)
            theme->setParent(qApp);
        theme->install();
    }
    return *theme;
}

Appearance Theme::appearanceOf(const QPalette &palette)
{
    // Lightness runs from 0 to 255: a window colour of 0x050508 has 6 and means dark, 0xF8F9FA has
    // 249 and means light.
    return palette.color(QPalette::Active, QPalette::Window).lightness() < 128 ? Appearance::dark
                                                                               : Appearance::light;
}

void Theme::setPreference(AppearancePreference preference)
{
    m_preference = preference;
    refresh();
}

bool Theme::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ApplicationPaletteChange && watched == qApp && !m_applying) {
        // Someone other than the theme set the application palette: it is the
        // desktop's now, and the theme's goes back over it.
        m_desktopPalette = QGuiApplication::palette();
        refresh(true);
    } else if (event->type() == QEvent::ApplicationFontChange &&
               (typeScale() != m_typeScale || QGuiApplication::font().family() != m_family)) {
        // Every widget hears of the new font; the change is told once.
        m_typeScale = typeScale();
        m_family = QGuiApplication::font().family();
        Q_EMIT typeScaleChanged();
    } else if (event->type() == QEvent::ThemeChange && watched->isWindowType() && !m_desktopCheckPending) {
        // The desktop's theme changed under the palette the theme set; every
        // window hears of it, so it is read once, after the event.
        m_desktopCheckPending = true;
        QMetaObject::invokeMethod(this, &Theme::rereadDesktopPalette, Qt::QueuedConnection);
    }
    // The base class returns false, so the filter only watches and the events still reach their
    // receivers.
    return QObject::eventFilter(watched, event);
}

void Theme::rereadDesktopPalette()
{
    // Cleared first, so that a theme change arriving during the steps below queues another
    // reading.
    m_desktopCheckPending = false;
    // An empty palette resolves to the platform's: that is the desktop's palette.
    m_applying = true;
    QGuiApplication::setPalette(QPalette());
    // Has to be read between the reset above and refresh(), which puts the theme's palette back.
    m_desktopPalette = QGuiApplication::palette();
    m_applying = false;
    refresh(true);
}

void Theme::applyPalette()
{
    if (!qobject_cast<QGuiApplication *>(qApp))
        return;
    // Without the flag eventFilter() would store the theme's own palette as the desktop's and call
    // refresh(true), which leads back here.
    m_applying = true;
    QGuiApplication::setPalette(themePalette(m_appearance));
    m_applying = false;
}

void Theme::refresh(bool forceApply)
{
    Appearance next = Appearance::light;
    switch (m_preference) {
    case AppearancePreference::light: next = Appearance::light; break;
    case AppearancePreference::dark: next = Appearance::dark; break;
    case AppearancePreference::system:
        // Judges the remembered palette, since the application's current one is normally the
        // theme's own and would only confirm the present appearance.
        next = qobject_cast<QGuiApplication *>(qApp) ? appearanceOf(m_desktopPalette) : Appearance::light;
        break;
    }
    const bool changed = next != m_appearance;
    // Stored before the palette and the signal go out, so handlers that ask for
    // currentAppearance() get the new value.
    m_appearance = next;
    if (changed || forceApply)
        applyPalette();
    if (changed)
        Q_EMIT appearanceChanged(next);
}

Appearance currentAppearance()
{
    // Returns before instance() would create a Theme without a GUI application.
    if (!qobject_cast<QGuiApplication *>(qApp))
        return Appearance::light;
    return Theme::instance().appearance();
}

void repaintOnAppearanceChange(QWidget *receiver)
{
    // The receiver is the connection's context, so the connection ends with the widget. Each call
    // adds connections, so one call per widget is enough.
    QObject::connect(&Theme::instance(), &Theme::appearanceChanged, receiver,
                     [receiver](Appearance) { receiver->update(); });
    QObject::connect(&Theme::instance(), &Theme::typeScaleChanged, receiver, [receiver] {
        receiver->updateGeometry();
        receiver->update();
    });
}

void setScaledFont(QWidget *widget, FontSpec font)
{
    widget->setFont(font.font());
    // The spec is captured, not the finished QFont, so font() works out the pixel size and family
    // anew at each change.
    QObject::connect(&Theme::instance(), &Theme::typeScaleChanged, widget,
                     [widget, font] { widget->setFont(font.font()); });
}

} // namespace tandro::ui
