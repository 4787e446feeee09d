// The bar under the chat input: auto-apply, model, thinking, chat mode and the context-usage ring.
#pragma once

#include "chat/ChatTypes.h"
#include "model/AIService.h"
#include "ui/chat/ChatBinding.h"
#include "ui/common/Popover.h"
#include "wire/CreditUsage.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;

namespace tandro::ui {

class NameRow;

class ChatPillButton;

// The two rows of the chat-mode popover (agent, plan); a row sets the mode
// and closes the popover.
class ChatModePickerView final : public QWidget {
    Q_OBJECT
public:
    ChatModePickerView(ChatBinding<ChatMode> chatMode, ChatBinding<bool> isPresented, QWidget *parent = nullptr);
    QAbstractButton *rowButton(ChatMode mode) const;

private:
    ChatBinding<ChatMode> m_chatMode;
    ChatBinding<bool> m_isPresented;
    QList<QAbstractButton *> m_rows;
};

// Stand-in for the context-usage ring until the token indicator replaces it
// (ChatFooterView::setUsageIndicator): a ring filled by the share of the
// context in use, clamped to [0, 1]; a click offers "Summarize & Start New
// Chat".
class ChatFooterUsageRing final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ChatFooterUsageRing(QWidget *parent = nullptr);
    void setUsage(qint64 currentContextSize, qint64 tokenLimit);
    void setOnSummarize(std::function<void()> fn) { m_onSummarize = std::move(fn); }
    // currentContextSize / tokenLimit, clamped to [0, 1] (0 without a limit).
    static double share(qint64 currentContextSize, qint64 tokenLimit);
    double share() const { return m_share; }
    PopoverCard *details() const { return m_details; }
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void showDetails();

    double m_share = 0;
    std::function<void()> m_onSummarize;
    QPointer<PopoverCard> m_details;
};

// The bar under the chat input: auto-apply toggle, model button (opening the
// model picker that the window supplies), thinking toggle, chat-mode button
// and the context-usage ring. It owns no chat state beyond whether the mode
// popover is open: the owner passes bindings and values and calls refresh()
// when they change.
class ChatFooterView final : public QWidget {
    Q_OBJECT
public:
    struct Bindings {
        ChatBinding<bool> thinkingMode;
        ChatBinding<bool> autoApply;
        ChatBinding<ChatMode> chatMode;
        ChatBinding<bool> showAIServicePicker;
        ChatBinding<QString> modelSearchText;
    };
    struct Values {
        qint64 currentContextSize = 0;
        qint64 tokenLimit = 0;
        qint64 cumulativeInputTokens = 0;
        qint64 cumulativeOutputTokens = 0;
        qint64 cachedTokens = 0;
        qint64 reasoningTokens = 0;
        std::optional<CreditUsage> lastCreditUsage;
        bool hasStats = false;
        bool isEmptyChat = true;
        AIService selectedAIService = AIService::placeholder();
        // Until the start's choice is made the model button stays hidden,
        // rather than naming a model that is not the user's.
        bool modelSettled = true;
    };
    // The model picker's content, made each time the popover opens.
    using PickerBuilder = std::function<QWidget *()>;

    ChatFooterView(Bindings bindings, PickerBuilder aiServicePickerView, QWidget *parent = nullptr);

    void setValues(Values values);
    const Values &values() const { return m_values; }
    // Re-reads the bindings (after the owner changed them).
    void refresh();
    void setOnThinkingEnabled(std::function<void()> fn) { m_onThinkingEnabled = std::move(fn); }
    void setOnSummarize(std::function<void()> fn);
    // Replaces the usage ring by another widget (the token indicator); the
    // footer owns it. The indicator is then fed by its owner.
    void setUsageIndicator(QWidget *indicator);

    bool showModePicker() const { return m_showModePicker; }
    void setShowModePicker(bool show);

    ChatPillButton *autoApplyButton() const { return m_autoApply; }
    ChatPillButton *modelButton() const { return m_model; }
    ChatPillButton *thinkingButton() const { return m_thinking; }
    ChatPillButton *modeButton() const { return m_mode; }
    ChatFooterUsageRing *usageRing() const { return m_ring; }
    PopoverCard *modelPopover() const { return m_modelPopover; }
    PopoverCard *modePopover() const { return m_modePopover; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void syncModelPopover();

    Bindings m_bindings;
    PickerBuilder m_pickerBuilder;
    Values m_values;
    bool m_showModePicker = false;
    std::optional<bool> m_lastPickerShown;
    std::function<void()> m_onThinkingEnabled;
    std::function<void()> m_onSummarize;
    NameRow *m_row;
    ChatPillButton *m_autoApply;
    ChatPillButton *m_model;
    ChatPillButton *m_thinking;
    ChatPillButton *m_mode;
    ChatFooterUsageRing *m_ring;
    QWidget *m_indicator = nullptr;
    QPointer<PopoverCard> m_modelPopover;
    QPointer<PopoverCard> m_modePopover;
};

} // namespace tandro::ui
