// What popovers, dialogs and sheets are built from: a divider, clickable rows, text buttons, a search field.
#pragma once

#include "ui/common/Theme.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QWidget>

class QBoxLayout;
class QLineEdit;

// Small pieces that the popovers, dialogs and sheets are built from: a
// divider line, a clickable row whose whole padded rectangle is the hit area,
// a text button with an optional rounded fill, and a search field.
namespace tandro::ui {

class SymbolView;
class TextLabel;

// A one-point horizontal line.
class Divider final : public QWidget {
    Q_OBJECT
public:
    explicit Divider(DynamicColor color = ThemeColors::divider, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DynamicColor m_color;
};

// A button whose label is any layout of widgets on a rounded rectangle. The
// children never take the mouse: a click anywhere in the rectangle, padding
// included, is the button's. Space and Return press it; a cut label in it
// shows whole as its tooltip (when it has none of its own).
class RowButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit RowButton(QBoxLayout *content, QWidget *parent = nullptr);

    void setFill(DynamicColor fill);
    void setStroke(DynamicColor color, qreal width);
    void setRadius(qreal radius);
    DynamicColor fill() const { return m_fill; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void childEvent(QChildEvent *event) override;

private:
    DynamicColor m_fill = SystemColors::clear;
    DynamicColor m_stroke = SystemColors::clear;
    qreal m_strokeWidth = 0;
    qreal m_radius = 0;
};

// A plain text button, optionally on a rounded fill; disabled looks dimmed.
class TextButton final : public QAbstractButton {
    Q_OBJECT
public:
    TextButton(const QString &text, FontSpec font, DynamicColor color, QMargins padding, QWidget *parent = nullptr);

    void setColor(DynamicColor color);
    void setFill(DynamicColor fill, qreal radius);
    DynamicColor fill() const { return m_fill; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    FontSpec m_font;
    DynamicColor m_color;
    DynamicColor m_fill = SystemColors::clear;
    qreal m_radius = 0;
    QMargins m_padding;
};

// A magnifying glass, a borderless text field and, while the text is not
// empty, a clear button, on a rounded rectangle (radius 8) filled with the
// subtle fill and outlined with `outline`.
class SearchFieldBox final : public QWidget {
    Q_OBJECT
public:
    SearchFieldBox(const QString &placeholder, DynamicColor glassColor, DynamicColor outline,
                   QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    QAbstractButton *clearButton() const { return m_clear; }
    QString text() const;
    // Sets the text without reporting it as typed.
    void setText(const QString &text);

Q_SIGNALS:
    // Typed, or emptied by the clear button.
    void textEdited(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void updateClearButton();

    QLineEdit *m_field;
    RowButton *m_clear;
    DynamicColor m_outline;
};

} // namespace tandro::ui

namespace tandro::ui {
// A date and time in the short date and short time styles of the user's locale.
QString shortDateTimeText(const QDateTime &dateTime);
} // namespace tandro::ui

class QScrollArea;
namespace tandro::ui {
// A frameless vertical scroll area over content that shows what lies behind
// it (the card's material) instead of the window colour.
QScrollArea *transparentScrollArea(QWidget *content);
} // namespace tandro::ui

namespace tandro::ui {
// A centred symbol over a title and a line of text, stacked with spacing 12.
struct EmptyStateLook {
    qreal symbolSize = 32;
    DynamicColor symbolColor = ComponentColors::secondaryText;
    FontSpec titleFont;
    DynamicColor titleColor = ComponentColors::secondaryText;
    QMargins margins{8, 40, 8, 40};
};
QWidget *popoverEmptyState(const QString &symbol, const QString &title, const QString &text, const EmptyStateLook &look);

// A borderless text input drawn over its own background: transparent base,
// primary text, tertiary placeholder, following the appearance.
void styleBorderlessInput(QWidget *input, FontSpec font);
} // namespace tandro::ui

class QLayout;
namespace tandro::ui {
// Empties a layout for rebuilding: its widgets are hidden at once and deleted
// on the event loop (a click handler may still be running in one of them).
void clearRebuiltLayout(QLayout *layout);
} // namespace tandro::ui
