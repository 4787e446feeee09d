// Renders a widget offscreen to PNG files, light and dark, at each scale and test font, to look at a view.
#pragma once

#include "ContrastSweep.h"
#include "support/TestFonts.h"
#include "ui/common/Theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include <functional>

// Renders a widget offscreen to PNG files so that a view can be looked at:
// <test binary folder>/screenshots/<name>-<font>-<light|dark>@<1x|1.5x|2x>.png,
// on the theme's window background, once with each of the test fonts
// (support/TestFonts.h: "dejavu", "noto"), so a view is seen, and its
// contrast swept, with the metrics of either.
namespace tandro::test {

inline QString screenshotFolder()
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    return folder;
}

// Renders widget once, at the given scale, in the current appearance.
inline QImage renderWidget(QWidget *widget, qreal scale)
{
    if (QLayout *layout = widget->layout())
        layout->activate();
    QImage image(widget->size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(ui::ThemeColors::background.current());
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// How many files saveScreenshots makes of one view.
inline qsizetype screenshotsPerView() { return testFontFamilies().size() * 2 * 3; }

// Saves the widget with each test font, in light and dark at 1x, 1.5x (a
// fractional scale: text drawn with other glyph metrics than at 1x) and 2x;
// returns the file paths. `arrange`, if given, runs before each font and
// appearance is shot (a scrolled view brings what it shows back into view). Each font and
// appearance is also swept for text below its contrast (ContrastSweep.h): a
// miss fails the test, naming the widget, its text and both colours. The
// application font and appearance the test had come back at the end.
inline QStringList saveScreenshots(QWidget *widget, const QString &name, const std::function<void()> &arrange = {})
{
    QStringList paths;
    QStringList misses;
    auto &theme = ui::Theme::instance();
    const auto before = theme.preference();
    const QFont fontBefore = QGuiApplication::font();
    if (!widget->isVisible()) {
        widget->show();
        QCoreApplication::processEvents();
    }
    const QStringList installed = QFontDatabase::families();
    for (const QString &family : testFontFamilies()) {
        if (!installed.contains(family, Qt::CaseInsensitive)) {
            misses.append(QStringLiteral("the font %1 is not installed (scripts/setup installs it)").arg(family));
            continue;
        }
        setApplicationFontFamily(family);
        // Views that take their sizes anew on the font change do it on
        // the event loop; the layouts follow.
        QCoreApplication::processEvents();
        if (QLayout *layout = widget->layout())
            layout->activate();
        QCoreApplication::processEvents();
        for (const auto appearance : {ui::Appearance::light, ui::Appearance::dark}) {
            theme.setPreference(appearance == ui::Appearance::dark ? ui::AppearancePreference::dark
                                                                   : ui::AppearancePreference::light);
            QCoreApplication::processEvents();
            if (arrange)
                arrange();
            const QString tag = appearance == ui::Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
            for (const qreal scale : {1.0, 1.5, 2.0}) {
                const QString path = QStringLiteral("%1/%2-%3-%4@%5x.png")
                                         .arg(screenshotFolder(), name, fontTag(family), tag)
                                         .arg(scale);
                const QImage image = renderWidget(widget, scale);
                if (image.save(path))
                    paths.append(path);
                if (scale == 1.0)
                    if (const QList<ContrastMiss> found = contrastMisses(widget, image); !found.isEmpty())
                        misses.append(fontTag(family) + QLatin1Char(' ') + tag + QStringLiteral(":\n") + describe(found));
            }
        }
    }
    theme.setPreference(before);
    QGuiApplication::setFont(fontBefore);
    QCoreApplication::processEvents();
    if (!misses.isEmpty())
        QTest::qFail(qPrintable(QStringLiteral("%1: text below its contrast\n%2").arg(name, misses.join(QLatin1Char('\n')))),
                     __FILE__, __LINE__);
    return paths;
}

} // namespace tandro::test
