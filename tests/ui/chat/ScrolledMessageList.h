// The message list in a shown scroll area as in the chat window, and the messages its tests show.
#pragma once

// The message list in a shown scroll area, as in the chat window, and the
// messages and tool runs the list tests show in it.

#include "base/Clock.h"
#include "model/ChatMessage.h"
#include "ui/chat/ChatMessageList.h"

#include <QCoreApplication>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace tandro::test {

inline ChatMessage listMessage(bool fromUser, QList<MessageContent> parts)
{
    ChatMessage m;
    m.id = QUuid::createUuid();
    m.isFromUser = fromUser;
    m.content = std::move(parts);
    return m;
}

inline CommandExecution listExecution(const QString &command, std::optional<QString> tool = std::nullopt)
{
    CommandExecution e;
    e.id = QUuid::createUuid();
    e.command = command;
    e.status = CommandExecution::Status::completed;
    if (tool)
        e.type = CommandExecution::ExecutionType::tool(*tool);
    return e;
}

struct ScrolledMessageList {
    QScrollArea area;
    ui::ChatMessageList *list;
    explicit ScrolledMessageList(Clock &clock) : list(new ui::ChatMessageList(nullptr, clock))
    {
        area.setWidgetResizable(true);
        area.setWidget(list);
        area.resize(420, 600);
        area.show();
        QCoreApplication::processEvents();
    }
    QScrollBar *bar() const { return area.verticalScrollBar(); }
    int builtRows(const QList<ChatMessage> &messages) const
    {
        return static_cast<int>(std::count_if(messages.begin(), messages.end(),
                                              [this](const ChatMessage &m) { return list->row(m.id)->isBuilt(); }));
    }
    // The first built row whose top is in view.
    ui::MessageRowView *firstRowInView(const QList<ChatMessage> &messages) const
    {
        for (const ChatMessage &m : messages) {
            ui::MessageRowView *row = list->row(m.id);
            if (row->isBuilt() && row->mapTo(area.viewport(), QPoint(0, 0)).y() >= 0)
                return row;
        }
        return nullptr;
    }
    // How many rows have a widget.
    int rowWidgets() const { return static_cast<int>(list->findChildren<ui::MessageRowView *>().size()); }
};

} // namespace tandro::test
