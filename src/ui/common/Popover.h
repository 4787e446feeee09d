// The popover card: a focusable floating panel that closes on an outside click or Escape; its header.
#pragma once

#include "ui/common/Theme.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

namespace tandro::ui {

// The card of a popover: a vertical stack with spacing 0 on the popover
// material, in a rounded rectangle (corner radius 12 unless given) stroked
// with the outline colour at 0.5. It is a frameless tool window rather than a
// popup, so that assistive technology lists it while it is open and it can
// hold the focus; like a popup it closes on a click outside it (or when the
// application goes to the background) and on Escape, and the focus returns
// to where it was before it opened. Its accessible name is its header's
// title, else the name of the control it opened from.
// Open, it follows its content's size: a form that closes shrinks it again.
// The card is opaque (the desktop blurs nothing behind it, so text under it
// would read through). Where no compositor runs, transparent pixels would
// show black, so its corners are square there.
class PopoverCard : public QWidget {
    Q_OBJECT
public:
    explicit PopoverCard(qreal cornerRadius = 12, QWidget *parent = nullptr);

    QVBoxLayout *stack() const { return m_stack; }
    qreal cornerRadius() const { return m_radius; }
    // Whether the corners are drawn round (a compositor runs) or square.
    bool roundCorners() const { return m_roundCorners; }

    // Shows the card as a popup next to anchor (popoverPosition): below it,
    // or above when there is no room below; aligned to the anchor's leading
    // edge, inside the window where it fits.
    // The card takes the focus: its first text field gets it, else its
    // first control.
    void popup(QWidget *anchor);
    void focusFirstControl();
    // Whether a click outside closes the card (on unless turned off, as for
    // a panel that stays open under the alerts it raises).
    void setClosesOnClickOutside(bool closes) { m_closesOnClickOutside = closes; }

Q_SIGNALS:
    void closed();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void place();
    bool holds(const QWidget *widget) const;

    qreal m_radius;
    bool m_roundCorners;
    QVBoxLayout *m_stack;
    QPointer<QWidget> m_anchor;
    QPointer<QWidget> m_returnFocus;
    bool m_closesOnClickOutside = true;
};

// Where a card of `size` opens by `anchor` (all in screen coordinates):
// below it, or above when the screen has no room below; its leading edge on
// the anchor's, the left one or, in a right-to-left layout, the right one.
// Across, it stays inside `window` where it fits in it; it always stays
// inside the screen's `available` area.
QPoint popoverPosition(const QRect &anchor, QSize size, const QRect &window, const QRect &available,
                       Qt::LayoutDirection direction);
// The main window a card opened by `anchor` belongs to, in screen
// coordinates: the anchor's window, or the window under the card it sits in.
QRect popoverHostWindow(const QWidget *anchor);

// A symbol centred on a circle filled with its colour at 15 % opacity, or
// with the fill set.
class CircleSymbol final : public QWidget {
    Q_OBJECT
public:
    CircleSymbol(QString symbol, DynamicColor color, qreal diameter = 28, qreal symbolSize = 12,
                 QWidget *parent = nullptr);
    QSize sizeHint() const override;
    void setFill(DynamicColor fill);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    DynamicColor m_color;
    DynamicColor m_fill;
    qreal m_diameter;
    qreal m_symbolSize;
};

// The header of a popover card: the circle symbol, the title (title-3 text
// style, rounded, semibold) and a spacer; padded 16 at the sides and on top,
// 12 at the bottom.
QWidget *popoverHeader(const QString &symbol, DynamicColor color, const QString &title);

} // namespace tandro::ui
