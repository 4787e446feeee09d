// Shows a popover card while a flag of the window's panels is true, keeping the two in step.
#pragma once

#include "ui/chat/ChatPanels.h"
#include "ui/common/Popover.h"

#include <QPointer>

namespace tandro::ui {

// Shows card under anchor while a flag of the window's panels is true: sets
// the flag, clears it when the card closes, closes the card when someone else
// clears it. The card is deleted when it closes.
template <typename Card>
Card *presentWhileFlag(Card *card, ChatPanels &panels, bool (ChatPanels::*flag)() const,
                       void (ChatPanels::*setFlag)(bool), void (ChatPanels::*flagChanged)(), QWidget *anchor)
{
    card->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<ChatPanels> owner(&panels);
    QObject::connect(card, &PopoverCard::closed, card, [owner, setFlag] {
        if (owner)
            (owner.data()->*setFlag)(false);
    });
    QObject::connect(&panels, flagChanged, card, [card, owner, flag] {
        if (owner && !(owner.data()->*flag)())
            card->close();
    });
    (panels.*setFlag)(true);
    card->popup(anchor);
    return card;
}

} // namespace tandro::ui
