// Small controls shared by the chat's rows, plan card and header, and the look of a run's status.
#pragma once

#include "base/Clock.h"
#include "model/CommandExecution.h"
#include "ui/common/Animation.h"
#include "ui/common/Theme.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

// Small pieces shared by the chat's message rows, plan card and header: a
// button whose face is its child widgets, an indeterminate spinner, a symbol
// that turns while a run is running, and the look of a run's status.
class QPainter;

namespace tandro::ui {

// How a run's status is shown: its label (the status's raw value), symbol and
// colour (the icon is drawn in the colour at 85 %).
struct RunStatusLook {
    QString label;
    QString symbol;
    DynamicColor color;
};
RunStatusLook runStatusLook(CommandExecution::Status status);
inline constexpr double kRunIconOpacity = 0.85;

// A plain button: no bezel; its face is the widgets laid out in it (they never
// take the mouse themselves), optionally on a rounded fill and outline.
class ChatRowButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ChatRowButton(QWidget *parent = nullptr);

    void setBackground(DynamicColor fill, qreal radius, DynamicColor stroke = SystemColors::clear, qreal strokeWidth = 0);
    // A capsule: the radius follows half the height.
    void setCapsule(bool capsule);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    DynamicColor m_fill = SystemColors::clear;
    DynamicColor m_stroke = SystemColors::clear;
    qreal m_radius = 0;
    qreal m_strokeWidth = 0;
    bool m_capsule = false;
};

// An indeterminate spinner: an arc turning once a second while shown.
class ActivitySpinner final : public QWidget {
    Q_OBJECT
public:
    ActivitySpinner(Clock &clock, qreal diameter, DynamicColor tint, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    bool isSpinning() const { return m_ticker.isRunning(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    qreal m_diameter;
    DynamicColor m_tint;
    qreal m_angle = 0;
    FrameTicker m_ticker;
};

// A symbol that can turn about its centre: one full turn every 2 s (linear,
// forever) once started, back upright in a 0.3 s ease-out when stopped.
class TurningSymbol final : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 turnMs = 2000;
    static constexpr qint64 settleMs = 300;

    TurningSymbol(Clock &clock, QString symbol, qreal size, DynamicColor color, QWidget *parent = nullptr);

    void setSymbol(const QString &symbol);
    QString symbol() const { return m_symbol; }
    void setColor(DynamicColor color);
    DynamicColor color() const { return m_color; }
    void setOpacity(double opacity);
    void setFrame(QSize frame);

    void startTurning();
    // Returns upright from wherever the turn is.
    void stopTurning();
    bool isTurning() const { return m_turning; }
    qreal angle() const { return m_angle; }
    // A fixed turn (stops any turning).
    void setAngle(qreal degrees);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    qreal m_size;
    DynamicColor m_color;
    double m_opacity = 1;
    QSize m_frame;
    qreal m_angle = 0;
    bool m_turning = false;
    FrameTicker m_ticker;
};

// A small fixed-size view drawn by a function (dots, badges), antialiased,
// repainted when the appearance changes. The size is given for the default
// font and grows with the type scale; the function draws into the rect it
// is given, so what it paints grows with it.
class ChatPaintedView final : public QWidget {
    Q_OBJECT
public:
    using Paint = std::function<void(QPainter &painter, const QRectF &rect)>;
    ChatPaintedView(QSize size, Paint paint, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Paint m_paint;
};

// A filled circle in rect.
void fillCircle(QPainter &painter, const QRectF &rect, const QColor &color);

// A thin horizontal rule in the divider colour.
class ChatRule final : public QWidget {
    Q_OBJECT
public:
    explicit ChatRule(double opacity = 1, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_opacity;
};

} // namespace tandro::ui
