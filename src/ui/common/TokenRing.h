// The chat footer's context-usage ring and its "Chat Stats" popup.
#pragma once

#include "ui/common/Popover.h"
#include "ui/common/Theme.h"

#include <QAbstractButton>
#include <QMetaType>
#include <QPointer>

#include <functional>
#include <optional>

// The context-usage ring of the chat footer and its "Chat Stats" popup.
//
//   auto *ring = new CircularTokenIndicator(stats, [&vm] { summarize(vm); }, footer);
//   ring->setStats(newStats);   // follows the chat; the open popup follows too
//
// A click toggles the popup under the ring; "Summarize & Start New Chat"
// closes the popup first and then calls onSummarize.
namespace tandro::ui {

// What the ring and the popup show. The cumulative counts are carried along
// but shown nowhere.
struct TokenStats {
    qint64 currentContextSize = 0;
    qint64 tokenLimit = 150000;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    qint64 cachedTokens = 0;
    qint64 reasoningTokens = 0;
    // The credits the last answer cost, as the backend sent them.
    std::optional<QString> creditDeducted;
    bool hasStats = false;
    bool isEmptyChat = true;
    bool operator==(const TokenStats &) const = default;
};

// The share of the window in use, clamped to [0, 1]; 0 for a limit of 0 or less.
double tokenProgress(qint64 currentContextSize, qint64 tokenLimit);
// Accent below half the window, warning from 0.5, error from 0.8 and over a full window.
DynamicColor tokenProgressColor(qint64 currentContextSize, qint64 tokenLimit);
// Decimal digits grouped by "," in threes (1,000,000), whatever the locale.
QString formatTokenCount(qint64 value);

enum class ChatStatsBlock { contextUsage, usage, untrackedNotice, sizeLimitNote, summarize };
// The popup's body blocks, top to bottom.
QList<ChatStatsBlock> chatStatsBlocks(const TokenStats &stats);

class TokenDetailsPopup final : public PopoverCard {
    Q_OBJECT
public:
    TokenDetailsPopup(const TokenStats &stats, std::function<void()> onSummarize, QWidget *parent = nullptr);

    void setStats(const TokenStats &stats);
    const TokenStats &stats() const { return m_stats; }
    QAbstractButton *summarizeButton() const { return m_summarize; }
    // The body's texts, for tests and accessibility.
    QStringList texts() const;

private:
    void rebuild();

    TokenStats m_stats;
    std::function<void()> m_onSummarize;
    QWidget *m_body = nullptr;
    QAbstractButton *m_summarize = nullptr;
};

class CircularTokenIndicator final : public QAbstractButton {
    Q_OBJECT
public:
    CircularTokenIndicator(const TokenStats &stats, std::function<void()> onSummarize, QWidget *parent = nullptr);

    void setStats(const TokenStats &stats);
    const TokenStats &stats() const { return m_stats; }
    double progress() const { return tokenProgress(m_stats.currentContextSize, m_stats.tokenLimit); }
    DynamicColor progressColor() const { return tokenProgressColor(m_stats.currentContextSize, m_stats.tokenLimit); }
    bool isHovering() const { return m_hovering; }

    // The open popup, if any.
    TokenDetailsPopup *popup() const { return m_popup; }
    // Opens the popup below the ring (or closes it when open).
    void togglePopup();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    TokenStats m_stats;
    std::function<void()> m_onSummarize;
    QPointer<TokenDetailsPopup> m_popup;
    bool m_hovering = false;
};

} // namespace tandro::ui

Q_DECLARE_METATYPE(tandro::ui::TokenStats)
