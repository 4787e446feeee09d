// ChatSessions: the stored side of the shown conversation and the history of saved chats.
#pragma once

#include "base/Observable.h"
#include "chat/ChatServices.h"
#include "model/ChatMessage.h"
#include "model/ChatSession.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

namespace tandro {

// The stored side of the shown conversation and the history of saved chats.
// Each save writes the one chat under the id its first save gave it (a chat
// opened from the history keeps its own); a conversation only looked at is
// not written again. Main thread only.
//
// The owner tells it what the conversation holds (content()) and when it
// changed (noteChanged()); a failed save is reported through failed() with
// the alert's text, once per reason.
class ChatSessions : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<ChatSummary> history READ history WRITE setHistory NOTIFY historyChanged)
    Q_PROPERTY(std::optional<QString> saveFailure READ saveFailure NOTIFY saveFailureChanged)

public:
    // The conversation as it would be stored now: title, storable messages
    // (without the app's notices and answers of which nothing arrived) and
    // token figures; the id and the times are filled in here.
    using Content = std::function<ChatSession()>;

    // Uses the services' chat repository and clock.
    ChatSessions(ChatServices services, Content content, QObject *parent = nullptr);

    // The saved chats as the history lists them (their messages stay in the
    // store until one is opened: openStored()), newest last message first.
    const QList<ChatSummary> &history() const { return m_history; }
    // Also ends a history load under way: the list set here stands.
    void setHistory(QList<ChatSummary> value)
    {
        endHistoryLoad();
        assignProperty(this, m_history, std::move(value), &ChatSessions::historyChanged);
    }

    // Why the last save failed; none after a successful one. While there is
    // one, the shown conversation lives only in memory.
    const std::optional<QString> &saveFailure() const { return m_saveFailure; }
    // The id the shown conversation is stored under: given by its first save
    // or the chat it was opened from; none for a conversation never saved.
    std::optional<QUuid> storedId() const
    {
        return m_stored ? std::optional<QUuid>(m_stored->first) : std::nullopt;
    }
    // Whether the conversation changed since it was last saved or opened.
    bool hasUnsavedChanges() const { return m_changed; }

    // The messages changed. After a failed save, the next change saves again
    // once the event loop is through with the operation that made it, unless
    // isBusy() says a request still runs.
    void noteChanged(std::function<bool()> isBusy);
    // Starts saving the conversation when it changed since it was last saved
    // or opened and has messages to store. The write starts at once.
    void save();
    // The save at quit and of the owner's last moments: encoded at once,
    // whatever the chat's size, and written (or failed) before it returns;
    // while this object lives its outcome is the save failure (or none),
    // whatever an earlier save said. A chat whose last save has not gone
    // through yet (it still waits for the store's write lock) counts as
    // changed: it is written again here.
    void saveOnExit();
    // Stores the session and lists it in the history (replacing the entry of
    // the same id). Throws the store's error. A session of the shown
    // conversation holding its current messages counts as its save.
    QCoro::Task<void> saveSession(ChatSession session);
    // A save the user asked for failed: the alert shows even when the reason
    // is the last one's, and the conversation is saved again at the next
    // occasion.
    void noteRequestedSaveFailed(const QString &failure);
    // Lists the saved chats of the signed-in user, a slice at a time as the
    // store hands them over (historyChanged() after each): the newest show
    // first. A chat saved meanwhile keeps its place and is listed once. A
    // failure is logged; the slices listed before it stay.
    QCoro::Task<void> loadHistory();
    // The stored chat with its messages, read now; none when it is no longer
    // stored (it then leaves the history). Throws the store's error.
    QCoro::Task<std::optional<ChatSession>> openStored(QUuid id);

    // The shown conversation is now the stored session id created at
    // createdAt: later saves replace it. Nothing to save until it changes.
    void open(const QUuid &id, const QDateTime &createdAt);
    // A conversation never saved: its first save gives it an id.
    void forget();
    // Marks the conversation as saved as it stands, or as changed.
    void markUnchanged() { m_changed = false; }
    void markChanged() { m_changed = true; }
    // The conversation to store now, under its id (given here on its first save).
    ChatSession currentSession();
    // Forgets the last failure too (the signed-out user's chat is gone).
    void reset();

    // The title of a conversation: its first user message's first part
    // (text cut to 30 characters, or what kind of part it is); "New Chat".
    static QString titleOf(const QList<ChatMessage> &messages);

Q_SIGNALS:
    void historyChanged();
    // Whether the last save failed, or why, changed.
    void saveFailureChanged();
    // A save failed for a new reason: the alert's text.
    void failed(const QString &message);

private:
    // Puts the saved session into the history at its place, newest last
    // message first, replacing an entry of the same id.
    void listInHistory(const ChatSession &session);
    void noteSaveResult(std::optional<QString> failure);
    void takeHistorySlice(QList<ChatSummary> slice, bool first, qsizetype expected);
    void endHistoryLoad()
    {
        ++m_historyLoad;
        m_loadingHistory = false;
        m_listedWhileLoading.clear();
    }

    ChatServices m_services;
    Content m_content;
    QList<ChatSummary> m_history;
    // The number of the latest history load: a later one, or a history set
    // meanwhile, ends it. While it runs, the chats it must not list again.
    quint64 m_historyLoad = 0;
    bool m_loadingHistory = false;
    QSet<QUuid> m_listedWhileLoading;
    // The stored session the shown chat is saved under: its id and creation time.
    std::optional<std::pair<QUuid, QDateTime>> m_stored;
    bool m_changed = false;
    std::optional<QString> m_saveFailure;
    // A save after a failed one is scheduled on the event loop.
    bool m_retryPending = false;
    // The number of the latest save started: only its result is shown.
    quint64 m_saveSerial = 0;
    // Saves started by save() whose outcome is not known yet.
    int m_savesUnderWay = 0;
};

} // namespace tandro
