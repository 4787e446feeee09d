#include "ui/common/Popover.h"

#include "platform/desktop/Compositor.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"
#include "ui/common/VisualEffectBlur.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

namespace tandro::ui {

PopoverCard::PopoverCard(qreal cornerRadius, QWidget *parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), m_radius(cornerRadius),
      m_roundCorners(windowsAreComposited()), m_stack(vstack(0))
{
    if (m_roundCorners)
        setAttribute(Qt::WA_TranslucentBackground);
    setLayout(m_stack);
    repaintOnAppearanceChange(this);
}

void PopoverCard::popup(QWidget *anchor)
{
    m_anchor = anchor;
    place();
    show();
    focusFirstControl();
}

void PopoverCard::focusFirstControl()
{
    if (QWidget *holder = QApplication::focusWidget(); holder && !isAncestorOf(holder) && holder != this)
        m_returnFocus = holder;
    if (windowType() != Qt::Popup) {
        raise();
        activateWindow();
    }
    // The keys go to the card's first control (its search field, its first
    // row or button); Escape closes the card and the window's focus returns.
    if (focusWidget() && focusWidget()->isVisible())
        return;
    for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    setFocus(Qt::OtherFocusReason);
}

void PopoverCard::place()
{
    adjustSize();
    QWidget *anchor = m_anchor;
    if (!anchor)
        return;
    const QRect anchorRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    const QScreen *screen = anchor->screen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 10000, 10000);
    const bool rtl = anchor->layoutDirection() == Qt::RightToLeft;
    int x = rtl ? anchorRect.right() - width() : anchorRect.left();
    int y = anchorRect.bottom() + 4;
    if (y + height() > available.bottom())
        y = anchorRect.top() - 4 - height();
    x = std::clamp(x, available.left(), std::max(available.left(), available.right() - width()));
    move(x, y);
}

bool PopoverCard::event(QEvent *event)
{
    // A card that is its own window (not a popup) closes on Escape as a popup does.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape &&
        static_cast<QKeyEvent *>(event)->modifiers() == Qt::NoModifier) {
        close();
        return true;
    }
    const bool handled = QWidget::event(event);
    // The layout has taken in a change of its content (a form shown or
    // hidden, a row added): the card takes the new size at once, shrinking
    // as well as growing, and keeps its place by the anchor.
    if (event->type() == QEvent::LayoutRequest && isVisible() && size() != sizeHint().expandedTo(minimumSizeHint()))
        place();
    return handled;
}

void PopoverCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    VisualEffectBlur material(VisualEffectBlur::Material::popover, VisualEffectBlur::BlendingMode::behindWindow);
    if (!m_roundCorners) {
        QColor tint = material.tint();
        tint.setAlpha(255);
        painter.fillRect(rect(), tint);
        strokeRoundedRect(painter, rect(), 0, ComponentColors::surface.current(), 0.5);
        return;
    }
    fillRoundedRect(painter, rect(), m_radius, material.tint());
    strokeRoundedRect(painter, rect(), m_radius, ComponentColors::surface.current(), 0.5);
}

void PopoverCard::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // The focus goes back where it was before the card opened.
    if (QWidget *back = m_returnFocus; back && back->isVisible()) {
        m_returnFocus = nullptr;
        back->activateWindow();
        back->setFocus(Qt::OtherFocusReason);
    }
    Q_EMIT closed();
}

CircleSymbol::CircleSymbol(QString symbol, DynamicColor color, qreal diameter, qreal symbolSize, QWidget *parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_color(color), m_fill(color.opacity(0.15)), m_diameter(diameter),
      m_symbolSize(symbolSize)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    repaintOnAppearanceChange(this);
}

QSize CircleSymbol::sizeHint() const { return {qCeil(m_diameter), qCeil(m_diameter)}; }

void CircleSymbol::setFill(DynamicColor fill)
{
    m_fill = fill;
    update();
}

void CircleSymbol::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle((width() - m_diameter) / 2, (height() - m_diameter) / 2, m_diameter, m_diameter);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fill.current());
    painter.drawEllipse(circle);
    paintSymbol(painter, circle, m_symbol, m_symbolSize, m_color.current());
}

QWidget *popoverHeader(const QString &symbol, DynamicColor color, const QString &title)
{
    auto *header = new QWidget;
    auto *row = hstack(10, QMargins(16, 16, 16, 12));
    row->addWidget(new CircleSymbol(symbol, color));
    auto *label = new TextLabel(title, textStyle(TextStyle::title3, QFont::DemiBold, FontDesign::rounded),
                                ComponentColors::primaryText);
    label->setWordWrap(false);
    row->addWidget(label);
    row->addStretch(1);
    header->setLayout(row);
    return header;
}

} // namespace tandro::ui
