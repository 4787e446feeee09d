// SearchOption: one entry of the "Add Context" popover, with its icon and action.
#pragma once

#include "model/SystemColor.h"

#include <QString>
#include <QUuid>

#include <functional>

namespace tandro {

// One entry of the "Add Context" popover. Built afresh each time the popover
// shows, with a new id; lists tell entries apart by id (no equality).
struct SearchOption {
    QUuid id = QUuid::createUuid();
    QString title;
    QString icon; // symbol name, e.g. "folder.fill"
    SystemColor iconColor = SystemColor::primary;
    std::function<void()> action;
};

} // namespace tandro
