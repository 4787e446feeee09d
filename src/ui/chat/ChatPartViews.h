// The message parts' own views: change summaries, code application, tool and terminal runs, thinking, images.
#pragma once

#include "model/ChatMessage.h"
#include "ui/chat/CodeChangesSummaryView.h"
#include "ui/chat/ToolCallRowView.h"

#include <QObject>
#include <QSet>
#include <QUuid>

// The message parts' own views, installed into the message list's part table:
// change summaries, code-application progress, tool and terminal runs (the
// plan step row for "update_plan_step", nothing for "create_plan"), tool
// calls, thinking and images. Tool results and plans draw nothing.
namespace tandro::ui {

class MessagePartViews;

// What the part views of one message list share: the conversation's tool
// results by call id (rebuilt once per change of the conversation), the
// change sets whose apply or undo is running, and the presenters of the
// change summary's two sheets.
class MessagePartEnvironment final : public QObject {
    Q_OBJECT
public:
    explicit MessagePartEnvironment(QObject *parent = nullptr) : QObject(parent) {}

    // The conversation changed: rebuilds the tool results; announces a change.
    void setConversation(const QList<ChatMessage> &messages);
    std::optional<QString> toolResult(const QString &toolCallId) const { return m_results.result(toolCallId); }

    // Apply and undo of one change set never run twice at once, and an undone
    // change set is not undone again.
    bool isBusy(const QUuid &changeSetId) const { return m_busy.contains(changeSetId); }
    void setBusy(const QUuid &changeSetId, bool busy);

    // The sheets of the change summaries (by default the summary's own).
    void setCodeFileDetailPresenter(CodeChangesSummaryView::ChangePresenter presenter) { m_showCode = std::move(presenter); }
    void setModifiedFilesPresenter(CodeChangesSummaryView::ChangeSetPresenter presenter)
    {
        m_showFiles = std::move(presenter);
    }
    const CodeChangesSummaryView::ChangePresenter &codeFileDetailPresenter() const { return m_showCode; }
    const CodeChangesSummaryView::ChangeSetPresenter &modifiedFilesPresenter() const { return m_showFiles; }

Q_SIGNALS:
    void toolResultsChanged();

private:
    ToolResultIndex m_results;
    QSet<QUuid> m_busy;
    CodeChangesSummaryView::ChangePresenter m_showCode;
    CodeChangesSummaryView::ChangeSetPresenter m_showFiles;
};

// Puts the views above into the table.
void installChatPartViews(MessagePartViews &views);

} // namespace tandro::ui
