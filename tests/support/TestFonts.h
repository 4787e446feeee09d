// The font families the widget tests run and are looked at with, set on the application by each program.
#pragma once

// The fonts the widget tests run with. The desktop's default family differs
// between machines (fontconfig's "Sans Serif" is DejaVu Sans on one, Noto Sans
// on another, whose lines are a sixth taller), so a GUI test program sets the
// application font's family itself; the screenshot passes render every view
// once per family (tests/ui/common/Screenshot.h). scripts/setup installs both.

#include <QtGui/QFont>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>

namespace tandro::test {

// The desktop families every view is looked at with: the first is the one
// the tests run with.
inline QStringList testFontFamilies() { return {QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans")}; }

// A short tag for file names: "dejavu", "noto".
inline QString fontTag(const QString &family) { return family.section(QLatin1Char(' '), 0, 0).toLower(); }

// The application font with `family`, at the point size it had; sent to
// every widget at once, as a change of the desktop's font is.
inline void setApplicationFontFamily(const QString &family)
{
    QFont font = QGuiApplication::font();
    font.setFamilies({family});
    QGuiApplication::setFont(font);
    QCoreApplication::processEvents();
}

// The application font with `family` at `points`.
inline void setApplicationFont(const QString &family, qreal points)
{
    QFont font = QGuiApplication::font();
    font.setFamilies({family});
    font.setPointSizeF(points);
    QGuiApplication::setFont(font);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// Holds the application font while a test changes it and gives it back.
class KeptApplicationFont {
public:
    KeptApplicationFont() = default;
    KeptApplicationFont(const KeptApplicationFont &) = delete;
    KeptApplicationFont &operator=(const KeptApplicationFont &) = delete;
    ~KeptApplicationFont()
    {
        QGuiApplication::setFont(m_kept);
        QCoreApplication::processEvents();
    }

private:
    const QFont m_kept = QGuiApplication::font();
};

// Before the tests of a GUI program: the first test family, whatever the
// machine's default is.
inline void useTestFont() { setApplicationFontFamily(testFontFamilies().constFirst()); }

} // namespace tandro::test
