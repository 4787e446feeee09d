#pragma once

#include "ui/common/Theme.h"

#include <QAbstractButton>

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
class PlainClickPanel : public QWidget {
    Q_OBJECT
public:
    explicit PlainClickPanel(DynamicColor fill = SystemColors::clear, qreal radius = 0, QWidget *parent = nullptr);

    void setFill(DynamicColor fill);
    void setStroke(DynamicColor color, qreal width);
    DynamicColor fill() const { return m_fill; }

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    DynamicColor m_fill;
    DynamicColor m_stroke = SystemColors::clear;
    qreal m_strokeWidth = 0;
    qreal m_radius;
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

} // namespace tandro::ui
