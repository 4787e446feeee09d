// Five small bars rising and falling while the assistant has written nothing yet.
#pragma once

#include "ui/common/Animation.h"

#include <QWidget>

#include <array>

namespace tandro::ui {

// Five small bars that rise and fall while the assistant has not written
// anything yet. Bar i swings between its first and second height, 0.5 s each
// way (ease-in-out, reversing forever), starting i × 0.1 s after it is shown.
class TypingIndicatorView final : public QWidget {
    Q_OBJECT
public:
    using Heights = std::array<qreal, 5>;
    static constexpr Heights initialHeights{4, 8, 12, 8, 4};
    static constexpr Heights targetHeights{12, 4, 8, 12, 6};

    explicit TypingIndicatorView(Clock &clock = Clock::system(), QWidget *parent = nullptr);

    Heights barHeights() const { return m_heights; }
    // The heights at a time after the indicator was put on screen.
    static Heights heightsAt(qint64 elapsedMs);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    Heights m_heights = initialHeights;
    FrameTicker m_ticker;
};

} // namespace tandro::ui
