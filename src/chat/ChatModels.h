// ChatModels: the models a chat may use, the selected one (saved after a pause) and the picker's search.
#pragma once

#include "base/Clock.h"
#include "base/Observable.h"
#include "base/Publisher.h"
#include "chat/ChatServices.h"
#include "model/AIService.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <vector>

namespace tandro {

// The chat's choice of model: the models it may use, the one selected (saved
// 0.5 s after the last choice, with its analytics event) and the picker's
// search. The list is fetched again when the custom models or the Copilot
// models change. Main thread only.
class ChatModels : public QObject {
    Q_OBJECT
    Q_PROPERTY(AIService selected READ selected WRITE setSelected NOTIFY selectedChanged)
    Q_PROPERTY(QList<AIService> available READ available WRITE setAvailable NOTIFY availableChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool choiceSettled READ choiceSettled NOTIFY choiceSettledChanged)

public:
    // Uses the services' chat repository, settings repository, custom model
    // repository, Copilot state, analytics and clock.
    explicit ChatModels(ChatServices services, QObject *parent = nullptr);

    const AIService &selected() const { return m_selected; }
    // Stores the model; observers hear of it only when the id changed. Every
    // assignment restarts the deferred save.
    void setSelected(AIService value);
    const QList<AIService> &available() const { return m_available; }
    // Stores the list; observers hear of it only when the ids or their order changed.
    void setAvailable(QList<AIService> value);
    const QString &searchText() const { return m_searchText; }
    void setSearchText(QString value) { assignProperty(this, m_searchText, std::move(value), &ChatModels::searchTextChanged); }

    // The available models narrowed by the search text (name, id, provider
    // or description contains it, case ignored); all of them for an empty text.
    QList<AIService> filtered() const;
    // Fetches the list and keeps the selection by id (refreshing its fields),
    // or selects the first model when the selected one is gone. A failure
    // is reported and changes nothing.
    QCoro::Task<void> load();
    // At start: loads the list when empty, then selects the saved model, or
    // the first one when none is saved or it is gone.
    QCoro::Task<void> restoreSelected();
    // Whether the start's choice is made (restoreSelected ran to its end,
    // with a model or without one): before, the selection is not yet the
    // user's and is better not shown.
    bool choiceSettled() const { return m_choiceSettled; }

Q_SIGNALS:
    void selectedChanged();
    void choiceSettledChanged();
    void availableChanged();
    void searchTextChanged();
    // The list could not be fetched: the alert's text.
    void failed(const QString &message);

private:
    QCoro::Task<void> restoreChoice();
    void scheduleSave();
    void observeCustomModels();
    // Each announcement schedules one relay on the event loop, which reads
    // the value current then; announcements before it runs fold into it.
    void observeCopilotModels();

    ChatServices m_services;
    AIService m_selected = AIService::placeholder();
    QList<AIService> m_available;
    QString m_searchText;
    Debouncer m_persistence;
    bool m_copilotRelayPending = false;
    bool m_choiceSettled = false;
    std::vector<Subscription> m_subscriptions;
};

} // namespace tandro
