// The full-window splash while the stored sign-in is checked: the wordmark, lighting dots, a status line.
#pragma once

#include "base/Clock.h"

#include <QString>
#include <QWidget>

#include <array>

class QPainter;

namespace tandro::ui {

class Transition;

// The full-window view shown while the stored sign-in is checked at start:
// the wordmark with a soft glow, fading and growing into place, three dots
// that light up one after another every 0.4 s, and "Checking
// authentication...". The dots' timer runs only while the view is shown.
class AuthCheckLoadingView final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto dotInterval = std::chrono::milliseconds(400);

    explicit AuthCheckLoadingView(Clock &clock = Clock::system(), QWidget *parent = nullptr);
    ~AuthCheckLoadingView() override;

    double logoOpacity() const { return m_logoOpacity; }
    double logoScale() const { return m_logoScale; }
    // The dots' target opacities (what the last tick set).
    const std::array<double, 3> &dotsOpacity() const { return m_dotsOpacity; }
    int currentDot() const { return m_currentDot; }
    bool isTimerRunning() const { return m_timer != 0; }

    // A line under the status saying what the check waits for; none when empty.
    void setNote(const QString &note);
    const QString &note() const { return m_note; }

    // While held, the view draws no text (the status line, the note), so
    // painting it reads no fonts: the window holds it until its first frame
    // is on screen, which the font database would otherwise delay.
    void setTextHeld(bool held);
    bool isTextHeld() const { return m_textHeld; }

    // One step of the dot cycle (what each tick runs).
    void advanceDots();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void paintLogo(QPainter &painter, const QPointF &logoCentre, const QSizeF &wordmark) const;
    void scheduleTick();
    void stopTimer();

    Clock &m_clock;
    double m_logoOpacity = 0;
    double m_logoScale = 0.9;
    std::array<double, 3> m_dotsOpacity{0.3, 0.3, 0.3};
    // What is drawn while the dots ease to their targets.
    std::array<double, 3> m_shownDots{0.3, 0.3, 0.3};
    int m_currentDot = 0;
    QString m_note;
    bool m_textHeld = false;
    Clock::TimerId m_timer = 0;
    Transition *m_appear;
    Transition *m_dotsFade;
};

} // namespace tandro::ui
