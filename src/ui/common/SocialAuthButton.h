// The full-width browser sign-in button with its provider's mark, and a small spinner painter.
#pragma once

#include "base/Clock.h"
#include "ui/common/Theme.h"

#include <QAbstractButton>
#include <QPainterPath>
#include <QWidget>

#include <functional>

namespace tandro::ui {

class FrameTicker;

enum class SocialAuthProvider { google };

// The four-colour Google mark on a white disc of diameter size + 4 (points
// at the default font; both grow with the type scale).
class GoogleIcon final : public QWidget {
    Q_OBJECT
public:
    explicit GoogleIcon(qreal size = 18, QWidget *parent = nullptr);

    qreal size() const { return m_size; }
    QSize sizeHint() const override;

    // The mark's four outlines (blue, red, yellow, green, in drawing order),
    // scaled by min(width, height) / 48 from the top-left corner of canvas.
    static QList<std::pair<QPainterPath, QColor>> markOutlines(const QSizeF &canvas);
    // Draws the mark (without the disc) into a square of side `side` at topLeft.
    static void paintMark(QPainter &painter, const QPointF &topLeft, const QSizeF &canvas);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_size;
};

// The full-width "Continue with Google" button; a spinner while loading, when
// it is also disabled.
class SocialAuthButton final : public QAbstractButton {
    Q_OBJECT
public:
    SocialAuthButton(SocialAuthProvider provider, Clock &clock = Clock::system(), QWidget *parent = nullptr);

    SocialAuthProvider provider() const { return m_provider; }
    bool isLoading() const { return m_loading; }
    void setLoading(bool loading);
    bool isHovering() const { return m_hovering; }
    bool isPressed() const { return m_pressed; }

    DynamicColor backgroundColor() const;
    DynamicColor borderColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    SocialAuthProvider m_provider;
    Clock &m_clock;
    FrameTicker *m_spinner;
    qint64 m_spinnerStart = 0;
    bool m_loading = false;
    bool m_hovering = false;
    bool m_pressed = false;
};

// A small indeterminate spinner: an arc that turns once a second, of the
// given diameter, centred on centre.
void paintSpinner(QPainter &painter, const QPointF &centre, qreal diameter, const QColor &color, qint64 elapsedMs);

} // namespace tandro::ui
