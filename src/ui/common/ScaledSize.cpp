// How fixed sizes are kept scaled with the type scale, within the screen, as the font changes.
#include "ui/common/ScaledSize.h"

#include "ui/common/ScreenFit.h"
#include "ui/common/Theme.h"

#include <QFontMetricsF>
#include <QWidget>

#include <cmath>

#include <algorithm>
#include <optional>
#include <utility>

namespace tandro::ui {

int scaledLength(qreal length) { return qRound(length * typeScale()); }

QSize scaledSize(QSize size) { return {scaledLength(size.width()), scaledLength(size.height())}; }

int textFittedHeight(int height, const FontSpec &text, int padding)
{
    const int line = static_cast<int>(std::ceil(QFontMetricsF(text.font()).height()));
    return std::max(scaledLength(height), line + 2 * scaledLength(padding));
}

namespace {

// The lengths a widget was fixed at, kept beside it and applied again at
// every change of the type scale.
class ScaledFixedSize final : public QObject {
public:
    explicit ScaledFixedSize(QWidget *widget) : QObject(widget), m_widget(widget)
    {
        setObjectName(QStringLiteral("tandroScaledFixedSize"));
        connect(&Theme::instance(), &Theme::typeScaleChanged, this, &ScaledFixedSize::apply);
    }

    static ScaledFixedSize &of(QWidget *widget)
    {
        auto *frame = widget->findChild<QObject *>(QStringLiteral("tandroScaledFixedSize"), Qt::FindDirectChildrenOnly);
        return frame ? *static_cast<ScaledFixedSize *>(frame) : *new ScaledFixedSize(widget);
    }

    std::optional<int> width;
    std::optional<int> height;
    // The line the height holds, with its padding (textFittedHeight).
    std::optional<std::pair<FontSpec, int>> text;
    ScreenBound bound = ScreenBound::no;

    void apply()
    {
        QSize room(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        if (bound == ScreenBound::yes)
            if (const std::optional<QRect> available = availableScreenArea(m_widget))
                // A dialog's frame (its title bar) must fit too.
                room = isFramedDialog() ? roomForWindow(*available, expectedFrameMargins(m_widget)) : available->size();
        // The screen bounds only the growth: at the default font the size
        // is the one given, as the layouts were made for it.
        if (width)
            m_widget->setFixedWidth(std::min(scaledLength(*width), std::max(*width, room.width())));
        if (height) {
            const int wanted = text ? textFittedHeight(*height, text->first, text->second) : scaledLength(*height);
            m_widget->setFixedHeight(std::min(wanted, std::max(*height, room.height())));
        }
    }

private:
    bool isFramedDialog() const
    {
        const Qt::WindowType type = m_widget->windowType();
        return m_widget->isWindow() && (type == Qt::Dialog || type == Qt::Sheet) &&
               !m_widget->windowFlags().testFlag(Qt::FramelessWindowHint);
    }

    QWidget *m_widget;
};

ScaledFixedSize &scaledFixedSizeOf(QWidget *widget, ScreenBound bound)
{
    ScaledFixedSize &frame = ScaledFixedSize::of(widget);
    if (bound == ScreenBound::yes)
        frame.bound = bound;
    return frame;
}

} // namespace

void setScaledFixedSize(QWidget *widget, QSize size, ScreenBound bound)
{
    ScaledFixedSize &frame = scaledFixedSizeOf(widget, bound);
    frame.width = size.width();
    frame.height = size.height();
    frame.apply();
}

void setScaledFixedWidth(QWidget *widget, int width, ScreenBound bound)
{
    ScaledFixedSize &frame = scaledFixedSizeOf(widget, bound);
    frame.width = width;
    frame.apply();
}

void setScaledFixedHeight(QWidget *widget, int height, ScreenBound bound)
{
    ScaledFixedSize &frame = scaledFixedSizeOf(widget, bound);
    frame.height = height;
    frame.text.reset();
    frame.apply();
}

void setTextFixedHeight(QWidget *widget, int height, const FontSpec &text, int padding)
{
    ScaledFixedSize &frame = scaledFixedSizeOf(widget, ScreenBound::no);
    frame.height = height;
    frame.text = std::pair(text, padding);
    frame.apply();
}

} // namespace tandro::ui
