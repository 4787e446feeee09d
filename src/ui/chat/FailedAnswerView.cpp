// How a failed answer's mark, reason and Retry button are laid out.
#include "ui/chat/FailedAnswerView.h"

#include "ui/common/ChatPillButton.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

namespace tandro::ui {

// Shows a failed answer as one tinted panel: the mark on the left, and the title, reason and Retry
// button stacked on its right. The constructor builds everything once, with the reason empty until
// setReason fills it in. A click on Retry only runs the caller's function; the view changes
// nothing in itself.
FailedAnswerView::FailedAnswerView(std::function<void()> onRetry, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("failed-answer"));
    auto *panel = new RoundedPanel(ThemeColors::errorBackground.opacity(0.5), 10);
    panel->setStroke(ThemeColors::error.opacity(0.4), 1);
    auto *row = hstack(10, padding(12, 10));
    auto *mark = new SymbolView(QStringLiteral("exclamationmark.circle.fill"), 16, ThemeColors::error);
    mark->setFrame(QSize(20, 20));
    // Kept at the top, so the mark stays level with the title when the reason runs over several
    // lines.
    row->addWidget(mark, 0, Qt::AlignTop);

    auto *texts = vstack(4);
    texts->addWidget(new TextLabel(QStringLiteral("The answer failed"), FontSpec{13, QFont::DemiBold}, ThemeColors::errorText));
    m_reason = new TextLabel(QString(), FontSpec{12, QFont::Normal}, ThemeColors::textPrimary);
    m_reason->setObjectName(QStringLiteral("failed-answer-reason"));
    texts->addWidget(m_reason);
    m_retry = new ChatPillButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Retry"));
    m_retry->setObjectName(QStringLiteral("failed-answer-retry"));
    m_retry->setFontSpec(FontSpec{12, QFont::Medium});
    m_retry->setColors(ThemeColors::textPrimary, SystemColors::secondary.opacity(0.15));
    m_retry->setCursor(Qt::PointingHandCursor);
    // The callback moves into the connection, which lives as long as the button and this view; an
    // empty function makes the click do nothing.
    connect(m_retry, &QAbstractButton::clicked, this, [onRetry = std::move(onRetry)] {
        if (onRetry)
            onRetry();
    });
    texts->addWidget(m_retry, 0, Qt::AlignLeft);
    row->addLayout(texts, 1);
    panel->setLayout(row);

    auto *outer = vstack();
    outer->addWidget(panel);
    setLayout(outer);
    setMaximumWidth(600);
}

void FailedAnswerView::setReason(const QString &reason)
{
    m_reason->setText(reason);
    // A new reason may need a different height, so the parent layout is told to ask again.
    updateGeometry();
}

QString FailedAnswerView::reason() const
{
    return m_reason->text();
}

} // namespace tandro::ui
