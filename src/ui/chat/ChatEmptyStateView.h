// What an empty chat shows: the logo, a greeting and three quick-action cards that start the draft.
#pragma once

#include <QWidget>

#include <functional>

// What an empty chat shows: the logo, "What can I help you with?" and three
// quick-action cards, each of which puts the opening of a sentence into the
// draft (replacing it) for the user to finish.
namespace tandro::ui {

class ChatRowButton;

class ChatEmptyStateView final : public QWidget {
    Q_OBJECT
public:
    // The quick-action cards' column (with its 32-point margins) at most,
    // for the default font: it grows with the type scale.
    static constexpr int maximumCardsWidth = 624;

    struct QuickAction {
        QString symbol;
        QString title;
        QString description;
        QString prefill;
    };
    static const QList<QuickAction> &quickActions();

    // setDraft replaces the chat's draft text.
    explicit ChatEmptyStateView(std::function<void(const QString &)> setDraft, QWidget *parent = nullptr);

    QList<ChatRowButton *> cards() const { return m_cards; }

private:
    QList<ChatRowButton *> m_cards;
};

} // namespace tandro::ui
