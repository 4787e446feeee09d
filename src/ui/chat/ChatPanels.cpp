// Finds a chat window's open-panels state by its view model.
#include "ui/chat/ChatPanels.h"

#include "chat/ChatViewModel.h"

#include <QHash>
#include <QtGlobal>

namespace tandro::ui {

namespace {

// The live panels, by the view model their window shows (main thread only).
QHash<const ChatViewModel *, ChatPanels *> &panelsByModel()
{
    static QHash<const ChatViewModel *, ChatPanels *> panels;
    return panels;
}

} // namespace

ChatPanels::ChatPanels(ChatViewModel &model, QObject *parent) : QObject(parent), m_model(&model)
{
    ChatPanels *&slot = panelsByModel()[m_model];
    Q_ASSERT_X(!slot, "ChatPanels", "two windows show one view model");
    slot = this;
}

ChatPanels::~ChatPanels()
{
    auto &panels = panelsByModel();
    if (auto it = panels.find(m_model); it != panels.end() && it.value() == this)
        panels.erase(it);
}

ChatPanels &ChatPanels::of(ChatViewModel &model)
{
    ChatPanels *panels = panelsByModel().value(&model);
    if (!panels)
        qFatal("ChatPanels::of: no window shows this chat");
    return *panels;
}

} // namespace tandro::ui
