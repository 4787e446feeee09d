// How a popover card is placed beside its button, fits the screen, takes the keys and closes.
#include "ui/common/Popover.h"

#include "platform/desktop/Compositor.h"
#include "ui/common/Accessible.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"
#include "ui/common/VisualEffectBlur.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QScreen>
#include <QTimer>

namespace tandro::ui {

PopoverCard::PopoverCard(qreal cornerRadius, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), m_radius(cornerRadius),
      m_roundCorners(windowsAreComposited()), m_stack(vstack(0))
{
    if (m_roundCorners)
        setAttribute(Qt::WA_TranslucentBackground);
    setLayout(m_stack);
    repaintOnAppearanceChange(this);
}

namespace {

bool isEditableTextField(const QWidget *widget)
{
    if (const auto *line = qobject_cast<const QLineEdit *>(widget))
        return !line->isReadOnly();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(widget))
        return !plain->isReadOnly();
    if (const auto *rich = qobject_cast<const QTextEdit *>(widget))
        return !rich->isReadOnly();
    return false;
}

QString headerTitle(const QWidget *card)
{
    const auto *title = card->findChild<TextLabel *>(QStringLiteral("popoverTitle"));
    return title ? title->text() : QString();
}

} // namespace

void PopoverCard::popup(QWidget *anchor)
{
    m_anchor = anchor;
    if (accessibleName().isEmpty()) {
        const QString title = headerTitle(this);
        setAccessibleName(!title.isEmpty() ? title : anchor ? accessibleControlName(anchor) : QString());
    }
    place();
    show();
    focusFirstControl();
}

void PopoverCard::focusFirstControl()
{
    if (QWidget *holder = QApplication::focusWidget(); holder && !isAncestorOf(holder) && holder != this)
        m_returnFocus = holder;
    raise();
    activateWindow();
    // The keys go to the card's first text field (a form's, a search
    // field), else to its first control (its first row or button), so that
    // what the user types is never taken by a button; Escape closes the card
    // and the window's focus returns.
    if (focusWidget() && focusWidget()->isVisible())
        return;
    QWidget *firstControl = nullptr;
    for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (!isAncestorOf(w) || !w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        if (isEditableTextField(w)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
        if (!firstControl)
            firstControl = w;
    }
    if (firstControl)
        firstControl->setFocus(Qt::OtherFocusReason);
    else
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
    // Taller than the room on either side of its button (a large type
    // scale, a short screen): the card gives up height, so that it never
    // covers the button that opened it; its fixed-height content (a list
    // that scrolls) shrinks.
    const int room = std::max(available.bottom() - anchorRect.bottom() - 4, anchorRect.top() - 4 - available.top());
    if (const int excess = height() - room; excess > 0 && room > 0) {
        for (int i = 0; i < stack()->count(); ++i) {
            QWidget *content = stack()->itemAt(i)->widget();
            if (content && content->minimumHeight() == content->maximumHeight() && content->height() > excess) {
                content->setFixedHeight(content->height() - excess);
                break;
            }
        }
        adjustSize();
    }
    move(popoverPosition(anchorRect, size(), popoverHostWindow(anchor), available, anchor->layoutDirection()));
}

QPoint popoverPosition(const QRect &anchor, QSize size, const QRect &window, const QRect &available,
                       Qt::LayoutDirection direction)
{
    int x = direction == Qt::RightToLeft ? anchor.x() + anchor.width() - size.width() : anchor.x();
    int y = anchor.bottom() + 4;
    if (y + size.height() > available.bottom())
        y = anchor.top() - 4 - size.height();
    if (window.isValid() && size.width() <= window.width())
        x = std::clamp(x, window.x(), window.x() + window.width() - size.width());
    x = std::clamp(x, available.x(), std::max(available.x(), available.x() + available.width() - size.width()));
    // A card taller than the room on either side (a large type scale on a
    // short screen) stays on the screen.
    y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() - size.height()));
    return {x, y};
}

QRect popoverHostWindow(const QWidget *anchor)
{
    if (!anchor)
        return {};
    const QWidget *host = anchor->window();
    // A card opened from a card keeps to the window under them.
    while (qobject_cast<const PopoverCard *>(host) && host->parentWidget())
        host = host->parentWidget()->window();
    return host->geometry();
}

bool PopoverCard::event(QEvent *event)
{
    // The card closes on Escape as a popup does.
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

void PopoverCard::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    qApp->installEventFilter(this);
}

bool PopoverCard::holds(const QWidget *widget) const
{
    // Through windows too: a menu or a list opened from a control of the card.
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (w == this)
            return true;
    return false;
}

bool PopoverCard::eventFilter(QObject *watched, QEvent *event)
{
    if (!isVisible() || !m_closesOnClickOutside)
        return false;
    if (event->type() == QEvent::ApplicationStateChange) {
        // Looked at once the window system has settled: the focus passing
        // between two of the application's windows is no leaving.
        if (QGuiApplication::applicationState() != Qt::ApplicationActive)
            QTimer::singleShot(100, this, [this] {
                if (QGuiApplication::applicationState() != Qt::ApplicationActive)
                    close();
            });
        return false;
    }
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
        return false;
    if (!watched->isWidgetType())
        return false;
    auto *pressed = static_cast<QWidget *>(watched);
    // A modal dialog raised over the card (a confirmation) leaves it open.
    if (holds(pressed) || (QApplication::activeModalWidget() && !holds(QApplication::activeModalWidget())))
        return false;
    // A press on the control that opened the card only closes it: its click
    // must not open the card again at once.
    QWidget *anchor = m_anchor;
    const bool onAnchor = anchor && (pressed == anchor || anchor->isAncestorOf(pressed));
    close();
    return onAnchor;
}

void PopoverCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    VisualEffectBlur material(VisualEffectBlur::Material::popover, VisualEffectBlur::BlendingMode::behindWindow);
    if (!m_roundCorners) {
        painter.fillRect(rect(), material.tint());
        strokeRoundedRect(painter, rect(), 0, ComponentColors::surface.current(), 0.5);
        return;
    }
    fillRoundedRect(painter, rect(), m_radius, material.tint());
    strokeRoundedRect(painter, rect(), m_radius, ComponentColors::surface.current(), 0.5);
}

void PopoverCard::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    qApp->removeEventFilter(this);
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
    label->setObjectName(QStringLiteral("popoverTitle"));
    row->addWidget(label);
    row->addStretch(1);
    header->setLayout(row);
    return header;
}

} // namespace tandro::ui
