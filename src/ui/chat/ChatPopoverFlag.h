#pragma once

#include "chat/ChatViewModel.h"
#include "ui/common/Popover.h"

#include <QPointer>

namespace tandro::ui {

// Shows card under anchor while a flag of the view model is true: sets the
// flag, clears it when the card closes, closes the card when someone else
// clears it. The card is deleted when it closes.
template <typename Card>
Card *presentWhileFlag(Card *card, ChatViewModel &model, bool (ChatViewModel::*flag)() const,
                       void (ChatViewModel::*setFlag)(bool), void (ChatViewModel::*flagChanged)(), QWidget *anchor)
{
    card->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<ChatViewModel> vm(&model);
    QObject::connect(card, &PopoverCard::closed, card, [vm, setFlag] {
        if (vm)
            (vm.data()->*setFlag)(false);
    });
    QObject::connect(&model, flagChanged, card, [card, vm, flag] {
        if (vm && !(vm.data()->*flag)())
            card->close();
    });
    (model.*setFlag)(true);
    card->popup(anchor);
    return card;
}

} // namespace tandro::ui
