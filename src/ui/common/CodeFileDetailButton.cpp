// How the change sheets' plain symbol-and-title button, clickable row panel and divider are drawn.
#include "ui/common/CodeFileDetailButton.h"

#include "ui/common/Legibility.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QtMath>

namespace tandro::ui {

namespace {

// Disabled controls are drawn at this opacity.
constexpr qreal kPlainButtonDisabledOpacity = 0.45;

} // namespace

// The size policy is chosen once, here: an expanding width when the look stretches, otherwise one
// fixed at sizeHint, with a fixed height either way. The title is also stored as the button's
// text, although paintEvent draws from m_look, so setTitle has to change both.
PlainSymbolTextButton::PlainSymbolTextButton(Look look, QWidget *parent) : QAbstractButton(parent), m_look(std::move(look))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus); // reached by Tab; a click leaves the focus where it is
    setSizePolicy(m_look.stretches ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    setText(m_look.title);
    repaintOnAppearanceChange(this);
}

void PlainSymbolTextButton::setSymbol(const QString &symbol)
{
    // Setting the same symbol again costs no relayout. A real change needs both calls below:
    // updateGeometry because gaining or losing a symbol changes the width, and update to draw the
    // new one.
    if (symbol == m_look.symbol)
        return;
    m_look.symbol = symbol;
    updateGeometry();
    update();
}

void PlainSymbolTextButton::setTitle(const QString &title)
{
    if (title == m_look.title)
        return;
    m_look.title = title;
    // Keeps QAbstractButton's own text in step; sizing and painting read m_look.title instead.
    setText(title);
    updateGeometry();
    update();
}

void PlainSymbolTextButton::setColor(DynamicColor color)
{
    // Colours do not enter sizeHint, so a repaint is enough.
    m_look.color = color;
    update();
}

void PlainSymbolTextButton::setFill(DynamicColor fill)
{
    m_look.fill = fill;
    update();
}

// Adds up the parts that paintEvent lays out. A symbol of 13 takes 15.6, so with spacing 6, a
// title 40 wide and no padding the sum is 61.6, rounded up to 62. If the two methods stop
// agreeing, a title at its hinted size can end up elided.
QSize PlainSymbolTextButton::sizeHint() const
{
    const QFontMetricsF metrics(m_look.font.font());
    qreal w = 0;
    qreal h = 0;
    if (!m_look.symbol.isEmpty()) {
        w += m_look.symbolSize * 1.2;
        h = m_look.symbolSize * 1.2;
    }
    if (!m_look.title.isEmpty()) {
        if (w > 0)
            w += m_look.spacing;
        w += metrics.horizontalAdvance(m_look.title);
        h = qMax(h, metrics.height());
    }
    return {qCeil(w + m_look.padding.left() + m_look.padding.right()),
            qCeil(h + m_look.padding.top() + m_look.padding.bottom())};
}

void PlainSymbolTextButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(kPlainButtonDisabledOpacity);
    if (m_look.fill.current().alpha() > 0)
        fillRoundedRect(painter, rect(), m_look.radius, m_look.fill.current());
    const QColor color = m_look.color.current();
    // What the text is drawn in, for the views' contrast checks.
    setProperty("textColor", color);
    const QFont font = m_look.font.font();
    const QFontMetricsF metrics(font);
    const qreal symbolWidth = m_look.symbol.isEmpty() ? 0 : m_look.symbolSize * 1.2;
    const qreal titleWidth = m_look.title.isEmpty() ? 0 : metrics.horizontalAdvance(m_look.title);
    const qreal gap = symbolWidth > 0 && titleWidth > 0 ? m_look.spacing : 0;
    const QRectF inner = QRectF(rect()).marginsRemoved(QMarginsF(m_look.padding));
    // Centres the content: 61.6 of content in 100 starts 19.2 in. When there is too little room,
    // qMax holds x at the left edge and the title gives way by being elided.
    qreal x = inner.left() + qMax<qreal>(0, (inner.width() - symbolWidth - gap - titleWidth) / 2);
    if (symbolWidth > 0) {
        paintSymbol(painter, QRectF(x, inner.top(), symbolWidth, inner.height()), m_look.symbol, m_look.symbolSize,
                    color);
        x += symbolWidth + gap;
    }
    if (titleWidth > 0) {
        painter.setFont(font);
        painter.setPen(color);
        const QRectF textRect(x, inner.top(), inner.right() - x, inner.height());
        drawTextLine(painter, textRect, Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(m_look.title, Qt::ElideRight, textRect.width()));
    }
}

PlainClickPanel::PlainClickPanel(DynamicColor fill, qreal radius, QWidget *parent) : RoundedPanel(fill, radius, parent)
{
    setCursor(Qt::PointingHandCursor);
}

// The first half of a click: it notes whether the left button went down, and mouseReleaseEvent
// decides the rest. Accepting the press keeps it from passing on to the parent widget.
void PlainClickPanel::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void PlainClickPanel::keyPressEvent(QKeyEvent *event)
{
    // A key with a modifier goes to the base class, so Ctrl+Return is not a click. The keypad flag
    // is masked out because Qt sets it for Enter on the numeric pad.
    if (event->modifiers() & ~Qt::KeypadModifier) {
        RoundedPanel::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter: Q_EMIT clicked(); return;
    default: RoundedPanel::keyPressEvent(event);
    }
}

void PlainClickPanel::mouseReleaseEvent(QMouseEvent *event)
{
    // The flag is copied and cleared before clicked() can run a handler, so the next click starts
    // from a clean state.
    const bool wasPressed = m_pressed;
    m_pressed = false;
    event->accept();
    // Letting go outside the rectangle emits nothing, so dragging off the panel cancels the click.
    if (wasPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

PlainDivider::PlainDivider(QWidget *parent) : QWidget(parent)
{
    // Set here as well as in paintEvent, so the property has a value before the first paint.
    setProperty("ruleColor", visibleRuleColor(ThemeColors::divider.current(), Theme::instance().appearance()));
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    repaintOnAppearanceChange(this);
}

void PlainDivider::paintEvent(QPaintEvent *)
{
    const QColor color = visibleRuleColor(ThemeColors::divider.current(), Theme::instance().appearance());
    setProperty("ruleColor", color);
    QPainter painter(this);
    painter.fillRect(rect(), color);
}

void callOnClick(QAbstractButton *button, std::function<void()> action)
{
    // The button is also the context object, so the connection and its action end with it. Calling
    // this twice adds a second action and does not replace the first.
    QObject::connect(button, &QAbstractButton::clicked, button, [action = std::move(action)] {
        if (action)
            action();
    });
}

TextLabel *singleLineLabel(const QString &text, FontSpec font, DynamicColor color)
{
    auto *label = new TextLabel(text, font, color);
    label->setWordWrap(false);
    label->setMaxLines(1);
    return label;
}

// The returned area has no parent yet, so the caller has to place it; setWidget makes the area the
// owner of content.
QScrollArea *verticalScroller(QWidget *content)
{
    auto *scroll = new QScrollArea;
    // Not a stop of its own: Tab goes to the controls inside, and the area
    // scrolls to the one that takes the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    // Content follows the viewport's width, which matters because there is no horizontal bar to
    // reach what lies beyond it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    content->setAutoFillBackground(false); // setWidget turned it on
    return scroll;
}

} // namespace tandro::ui
