// A user-facing notice as a floating card: severity, title and message, retry, copy and dismiss.
#pragma once

#include "base/Clock.h"
#include "model/AppError.h"
#include "ui/common/Theme.h"

#include <QAbstractButton>
#include <QPointer>

#include <qcoro/qcorotask.h>

namespace tandro::ui {

class FrameTicker;
class VisualEffectBlur;
class TextLabel;

// A 28 × 28 icon button of the toast: a symbol in its tint (the secondary
// colour without one) or a small spinner while loading, on a rounded fill
// while the pointer is over it.
class ToastButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToastButton(Clock &clock, QWidget *parent = nullptr);

    void setIcon(const QString &symbol);
    QString iconName() const { return m_icon; }
    void setLoading(bool loading);
    bool isLoading() const { return m_loading; }
    void setTint(std::optional<DynamicColor> tint);
    bool isHovering() const { return m_hovering; }

    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    Clock &m_clock;
    QString m_icon;
    bool m_loading = false;
    std::optional<DynamicColor> m_tint;
    bool m_hovering = false;
    qint64 m_spinnerStart = 0;
    FrameTicker *m_spinner;
};

// One user-facing notice as a floating card: a bar and a symbol in the
// severity's colour, the title and the message (at most two lines), and the
// retry (only when the notice can be retried and a retry action is given),
// copy and dismiss buttons. It never removes itself.
class ToastView final : public QWidget {
    Q_OBJECT
public:
    using RetryAction = std::function<QCoro::Task<void>()>;

    ToastView(AppError error, std::function<void()> onDismiss, RetryAction onRetry = {},
              Clock &clock = Clock::system(), QWidget *parent = nullptr);

    static QString severitySymbol(AppErrorSeverity severity);
    static DynamicColor severityColor(AppErrorSeverity severity);

    const AppError &error() const { return m_error; }
    bool isHovering() const { return m_hovering; }
    bool isRetrying() const { return m_retrying; }
    bool showCopied() const { return m_showCopied; }
    ToastButton *retryButton() const { return m_retry; }
    ToastButton *copyButton() const { return m_copy; }
    ToastButton *dismissButton() const { return m_dismiss; }
    TextLabel *titleLabel() const { return m_title; }
    TextLabel *messageLabel() const { return m_message; }
    // The card, within the toast's outer padding.
    QRect cardRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    static QCoro::Task<void> runRetry(QPointer<ToastView> toast, RetryAction action);
    void copy();
    void retry();
    void setRetrying(bool retrying);
    void setShowCopied(bool copied);

    AppError m_error;
    std::function<void()> m_onDismiss;
    RetryAction m_onRetry;
    Clock &m_clock;
    bool m_hovering = false;
    bool m_retrying = false;
    bool m_showCopied = false;
    QWidget *m_card = nullptr;
    VisualEffectBlur *m_blur = nullptr;
    TextLabel *m_title = nullptr;
    TextLabel *m_message = nullptr;
    ToastButton *m_retry = nullptr;
    ToastButton *m_copy = nullptr;
    ToastButton *m_dismiss = nullptr;
};

} // namespace tandro::ui
