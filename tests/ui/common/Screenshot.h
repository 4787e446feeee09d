#pragma once

#include "ContrastSweep.h"
#include "ui/common/Theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QTest>
#include <QWidget>

// Renders a widget offscreen to PNG files so that a view can be looked at:
// <test binary folder>/screenshots/<name>-<light|dark>@<1x|2x>.png, on the
// theme's window background.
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

// Saves the widget in light and dark at 1x and 2x; returns the file paths.
// Each appearance is also swept for text below its contrast (ContrastSweep.h):
// a miss fails the test, naming the widget, its text and both colours.
inline QStringList saveScreenshots(QWidget *widget, const QString &name)
{
    QStringList paths;
    QStringList misses;
    auto &theme = ui::Theme::instance();
    const auto before = theme.preference();
    if (!widget->isVisible()) {
        widget->show();
        QCoreApplication::processEvents();
    }
    for (const auto appearance : {ui::Appearance::light, ui::Appearance::dark}) {
        theme.setPreference(appearance == ui::Appearance::dark ? ui::AppearancePreference::dark
                                                               : ui::AppearancePreference::light);
        QCoreApplication::processEvents();
        const QString tag = appearance == ui::Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (const int scale : {1, 2}) {
            const QString path = QStringLiteral("%1/%2-%3@%4x.png").arg(screenshotFolder(), name, tag).arg(scale);
            const QImage image = renderWidget(widget, scale);
            if (image.save(path))
                paths.append(path);
            if (scale == 1)
                if (const QList<ContrastMiss> found = contrastMisses(widget, image); !found.isEmpty())
                    misses.append(tag + QStringLiteral(":\n") + describe(found));
        }
    }
    theme.setPreference(before);
    QCoreApplication::processEvents();
    if (!misses.isEmpty())
        QTest::qFail(qPrintable(QStringLiteral("%1: text below its contrast\n%2").arg(name, misses.join(QLatin1Char('\n')))),
                     __FILE__, __LINE__);
    return paths;
}

} // namespace tandro::test
