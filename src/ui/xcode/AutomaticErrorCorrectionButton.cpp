// How the error-correction button is placed, faded in and out, painted and clicked.
#include "ui/xcode/AutomaticErrorCorrectionButton.h"

#include "ui/common/Symbols.h"
#include "ui/common/Theme.h"
#include "ui/xcode/FloatingPanelScreen.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>

namespace tandro::ui {

namespace {
using namespace std::chrono_literals;
// Paints a small red square button in its own floating panel and runs its life: the constructor
// sizes it at the origin, place moves it, fadeIn shows it and fadeOutAndRelease hides and deletes
// it. Both fades go through the one m_fade transition and the opacity stored on the panel. A press
// runs the callback handed to the constructor until the fade out clears it.
constexpr Duration kButtonFadeDuration = 150ms;
constexpr QColor kButtonFill{191, 38, 38}; // sRGB 0.75 / 0.15 / 0.15
} // namespace

AutomaticErrorCorrectionButton::AutomaticErrorCorrectionButton(ErrorAnnotation error, double size,
                                                               std::function<void()> onCorrectionClicked,
                                                               Clock &clock, QWidget *parent)
    : QWidget(parent),
      m_error(std::move(error)),
      m_size(size),
      m_onCorrectionClicked(std::move(onCorrectionClicked)),
      m_fade(clock, this)
{
    makeFloatingPanel(this);
    // The widget needs whole pixels, so a size of 17.6 gives an 18 by 18 widget, while m_size
    // keeps the fraction for scaling the symbol.
    const int side = int(std::lround(size));
    setGeometry(0, 0, side, side);
    setToolTip(errorCorrectionTooltip(m_error));
    setCursor(Qt::PointingHandCursor);
    // The symbol's colour is looked up at paint time, so a change of appearance shows only after a
    // repaint.
    connect(&Theme::instance(), &Theme::appearanceChanged, this, [this] { update(); });
}

QRectF AutomaticErrorCorrectionButton::frame() const
{
    return widgetRectToPanel(geometry());
}

void AutomaticErrorCorrectionButton::place(double size, QPointF topLeft)
{
    m_size = size;
    // In panel coordinates y grows upward and a rectangle's y is its bottom edge: a top at 500
    // with size 20 gives y 480.
    setGeometry(panelRectToWidget(QRectF(topLeft.x(), topLeft.y() - size, size, size)));
    update();
}

void AutomaticErrorCorrectionButton::fadeIn()
{
    // Set before show, or the button could flash at its previous opacity ahead of the first step.
    setPanelOpacity(this, 0);
    show();
    QPointer<AutomaticErrorCorrectionButton> self(this);
    m_fade.start(kButtonFadeDuration, easeOut(), [self](double progress) {
        if (self)
            setPanelOpacity(self, shownOpacity * progress);
    });
}

void AutomaticErrorCorrectionButton::fadeOutAndRelease()
{
    m_onCorrectionClicked = {}; // a button on its way out sends nothing
    // Starts from the present opacity so that an interrupted fade in does not jump: from 0.45,
    // half progress gives 0.225.
    const double from = panelOpacity(this);
    QPointer<AutomaticErrorCorrectionButton> self(this);
    m_fade.start(kButtonFadeDuration, QEasingCurve(QEasingCurve::InQuad), [self, from](double progress) {
        if (!self)
            return;
        setPanelOpacity(self, from * (1 - progress));
        if (progress >= 1) {
            self->QWidget::hide();
            // Deletion waits for the event loop because this step runs from m_fade, a member of
            // the button that would otherwise be destroyed during its own callback.
            self->deleteLater();
        }
    });
}

ErrorCorrectionButtonFactory AutomaticErrorCorrectionButton::factory(Clock &clock)
{
    // The clock is captured by reference and must outlive the factory. The buttons get no parent,
    // so no Qt parent deletes them; fadeOutAndRelease does.
    return [&clock](const ErrorAnnotation &error, double size,
                    std::function<void()> onClick) -> ErrorCorrectionButtonProtocol * {
        return new AutomaticErrorCorrectionButton(error, size, std::move(onClick), clock);
    };
}

void AutomaticErrorCorrectionButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    const QRectF square((width() - side) / 2, (height() - side) / 2, side, side);
    QPainterPath shadow;
    // The body stops one pixel above the square's bottom and the shadow starts one pixel below its
    // top: with a side of 20 they span 0 to 19 and 1 to 20, leaving a dark strip underneath.
    shadow.addRoundedRect(square.adjusted(0.5, 1, -0.5, 0), 4, 4);
    painter.fillPath(shadow, black(0.30));
    QPainterPath body;
    body.addRoundedRect(square.adjusted(0, 0, 0, -1), 4, 4);
    painter.fillPath(body, kButtonFill);
    paintSymbol(painter, square.adjusted(0, 0, 0, -1), QStringLiteral("sparkles"), m_size * 0.55,
                ThemeColors::textPrimary.current());
}

void AutomaticErrorCorrectionButton::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
    // Calling an empty std::function throws, and this one is empty once the fade out has begun.
    if (m_onCorrectionClicked)
        m_onCorrectionClicked();
}

} // namespace tandro::ui
