// Small plain controls of the change sheets and git popovers: a symbol-and-title button, row panel, divider.
#pragma once

#include "ui/common/Theme.h"
#include "ui/common/Toolkit.h"

#include <QAbstractButton>

class QScrollArea;

#include <functional>

// Small plain-style controls of the change sheets and the git popovers: a
// button drawn as an optional symbol and an optional title on an optional
// rounded fill, a clickable row panel, and the one-point divider.
namespace tandro::ui {

class PlainSymbolTextButton final : public QAbstractButton {
    Q_OBJECT
public:
    struct Look {
        QString symbol;
        qreal symbolSize = 13;
        QString title;
        FontSpec font = ThemeFonts::body;
        DynamicColor color = ThemeColors::textPrimary;
        DynamicColor fill = SystemColors::clear;
        QMargins padding;
        qreal radius = 0;
        int spacing = 6;
        // Takes the width it is given, content centred.
        bool stretches = false;
    };

    explicit PlainSymbolTextButton(Look look, QWidget *parent = nullptr);

    const Look &look() const { return m_look; }
    void setSymbol(const QString &symbol);
    void setTitle(const QString &title);
    void setColor(DynamicColor color);
    void setFill(DynamicColor fill);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Look m_look;
};

// A rounded panel whose whole rectangle is one click target; clicks on child
// buttons stay with them.
class PlainClickPanel : public RoundedPanel {
    Q_OBJECT
public:
    explicit PlainClickPanel(DynamicColor fill = SystemColors::clear, qreal radius = 0, QWidget *parent = nullptr);

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool m_pressed = false;
};

// A one-point line in the divider colour, horizontal unless told otherwise.
class PlainDivider final : public QWidget {
    Q_OBJECT
public:
    explicit PlainDivider(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Runs action (when there is one) on every click of button.
void callOnClick(QAbstractButton *button, std::function<void()> action);

// Text on one line, elided at the end.
TextLabel *singleLineLabel(const QString &text, FontSpec font, DynamicColor color);

// A frameless vertical scroller around content, which keeps the background of
// the view behind it; the scroll bar always shows. It is no Tab stop of its
// own: the controls inside are.
QScrollArea *verticalScroller(QWidget *content);

} // namespace tandro::ui
