// An answer that failed before anything arrived: a red mark, the server's reason and Retry.
#pragma once

#include <QWidget>

#include <functional>

namespace tandro::ui {

class ChatPillButton;
class TextLabel;

// An answer that failed before anything of it arrived, in the answer's place:
// a red mark, "The answer failed", the server's reason and a Retry button.
class FailedAnswerView final : public QWidget {
    Q_OBJECT
public:
    explicit FailedAnswerView(std::function<void()> onRetry, QWidget *parent = nullptr);

    void setReason(const QString &reason);
    QString reason() const;
    ChatPillButton *retryButton() const { return m_retry; }

private:
    TextLabel *m_reason;
    ChatPillButton *m_retry;
};

} // namespace tandro::ui
