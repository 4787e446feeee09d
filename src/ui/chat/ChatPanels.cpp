#include "ui/chat/ChatPanels.h"

#include "chat/ChatViewModel.h"

namespace tandro::ui {

ChatPanels &ChatPanels::of(ChatViewModel &model)
{
    if (auto *panels = model.findChild<ChatPanels *>(QString(), Qt::FindDirectChildrenOnly))
        return *panels;
    return *new ChatPanels(&model);
}

} // namespace tandro::ui
