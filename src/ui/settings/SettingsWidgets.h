// Controls shared by the settings sheet and its pages: a content button, a switch, an icon tile, a spinner.
#pragma once

#include "base/Clock.h"
#include "ui/common/Theme.h"
#include "ui/common/Toolkit.h"

#include <QAbstractButton>
#include <QWidget>

#include <memory>

class QPainter;

// Building blocks shared by the settings sheet and its pages.
namespace tandro::ui {

class FrameTicker;

// A button without chrome whose content is its own layout of child widgets;
// the whole padded rectangle takes clicks. It paints an optional rounded
// background and border behind the content.
class SettingsContentButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit SettingsContentButton(QWidget *parent = nullptr);

    void setBackground(DynamicColor fill, qreal radius);
    void setBorder(DynamicColor color, qreal width);
    // 1: fully drawn; less dims the button and everything on it.
    void setContentOpacity(qreal opacity);
    qreal contentOpacity() const { return m_opacity; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DynamicColor m_fill = SystemColors::clear;
    DynamicColor m_border = SystemColors::clear;
    qreal m_radius = 0;
    qreal m_borderWidth = 0;
    qreal m_opacity = 1;
};

// An on/off switch in the platform's style, tinted when on.
class SettingsSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit SettingsSwitch(DynamicColor tint = ThemeColors::accent, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DynamicColor m_tint;
};

// A rounded square filled with a colour at 12 % opacity and a symbol on it
// in that colour.
class SettingsIconTile : public QWidget {
    Q_OBJECT
public:
    SettingsIconTile(QString symbol, DynamicColor color, int side, qreal symbolSize, QWidget *parent = nullptr);
    void setSymbol(const QString &symbol);
    // Draws a spinning arc instead of the symbol while on.
    void setSpinning(bool spinning, Clock *clock = nullptr);
    bool isSpinning() const { return m_spinning; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    DynamicColor m_color;
    qreal m_symbolSize;
    bool m_spinning = false;
    qreal m_angle = 0;
    FrameTicker *m_ticker = nullptr;
};

// A small spinning arc in the current text colour.
class SettingsSpinner : public QWidget {
    Q_OBJECT
public:
    explicit SettingsSpinner(Clock &clock, DynamicColor color = ThemeColors::textTertiary, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {14, 14}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DynamicColor m_color;
    qreal m_angle = 0;
};

// A line 1 point high across its width, indented from the leading edge.
QWidget *settingsRule(DynamicColor color, int leadingIndent = 0, QWidget *parent = nullptr);
// A line 1 point wide down its height.
QWidget *settingsVerticalRule(DynamicColor color, QWidget *parent = nullptr);

// A card: a rounded rectangle in the secondary background, edged with a
// 1-point border, holding a column without spacing.
RoundedPanel *settingsCard(qreal radius, QVBoxLayout **column);

// Draws an arc of a spinner turned by angle degrees.
void paintSettingsSpinner(QPainter &painter, const QRectF &rect, qreal angle, const QColor &color);

} // namespace tandro::ui
