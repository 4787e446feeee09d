// ChatSession: a saved conversation with the token and credit figures it showed; ChatSummary for lists.
#pragma once

#include "model/ChatMessage.h"
#include "wire/CreditUsage.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tandro {

// A saved conversation with the token and credit figures the chat showed when
// it was saved. The figures are kept as saved, never recomputed from messages.
struct ChatSession {
    QUuid id;
    QString title;
    QList<ChatMessage> messages; // oldest first
    QDateTime createdAt;
    QDateTime lastMessageAt;
    qint64 statsInputTokens = 0;
    qint64 statsOutputTokens = 0;
    qint64 statsCachedTokens = 0;
    qint64 statsReasoningTokens = 0;
    qint64 statsContextSize = 0;
    std::optional<QString> statsCreditDeducted;   // as the backend reported it
    std::optional<QString> statsRemainingBalance; // as the backend reported it
    // Not stored: the session holds an answer still streaming, whose next
    // save rewrites it (the store then folds its log back only once the
    // answer's last save is written).
    bool answerInProgress = false;
    // Not stored: the app is quitting, so the save is written before the
    // store's call returns (nothing of it is left to a later turn of the loop).
    bool savedOnExit = false;

    bool operator==(const ChatSession &) const = default;

    // Keeps the two credit figures of the chat's last reported credit usage
    // (both absent when none was reported).
    void setCreditStats(const std::optional<CreditUsage> &lastCreditUsage);

    // The last credit usage to show again when the session is reopened: absent
    // when no credit was deducted; otherwise the deducted credit and remaining
    // balance (empty when not saved), with the other amounts empty.
    std::optional<CreditUsage> restoredCreditUsage() const;
};

// What the history list shows of a saved chat: the chat's messages stay in
// the store until it is opened.
struct ChatSummary {
    QUuid id;
    QString title;
    QDateTime createdAt;
    QDateTime lastMessageAt;
    qsizetype messageCount = 0;

    bool operator==(const ChatSummary &) const = default;

    static ChatSummary of(const ChatSession &session)
    {
        return {session.id, session.title, session.createdAt, session.lastMessageAt, session.messages.size()};
    }
};

} // namespace tandro
