// The small button with sparkles beside an editor error that asks for its correction when clicked.
#pragma once

#include "base/Clock.h"
#include "model/ErrorAnnotation.h"
#include "ui/common/Animation.h"
#include "xcode/InlineErrorButtonManager.h"

#include <QWidget>

#include <functional>

namespace tandro::ui {

// The small square button beside an editor error: a red rounded square with
// sparkles, in a frameless tool window that never takes the focus. A click
// calls onCorrectionClicked with the error the button was made for.
class AutomaticErrorCorrectionButton final : public QWidget, public ErrorCorrectionButtonProtocol {
    Q_OBJECT
public:
    static constexpr double shownOpacity = 0.9;

    AutomaticErrorCorrectionButton(ErrorAnnotation error, double size, std::function<void()> onCorrectionClicked,
                                   Clock &clock, QWidget *parent = nullptr);

    const ErrorAnnotation &error() const { return m_error; }

    QRectF frame() const override;
    void place(double size, QPointF topLeft) override;
    void fadeIn() override;
    void fadeOutAndRelease() override;

    // The factory the manager makes its buttons with.
    static ErrorCorrectionButtonFactory factory(Clock &clock);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    ErrorAnnotation m_error;
    double m_size;
    std::function<void()> m_onCorrectionClicked;
    Transition m_fade;
};

} // namespace tandro::ui
