// QueuedCodeBlock: a code-block directive waiting to be applied, with its processing state.
#pragma once

#include "apply/CodeApplicationCommand.h"
#include "model/ChangeSet.h"

#include <QString>
#include <QUuid>

#include <variant>

namespace tandro {

// A code-block directive found in an answer, waiting to be applied.
struct QueuedCodeBlock {
    struct ProcessingState {
        struct Pending {
            bool operator==(const Pending &) const = default;
        };
        struct Processing {
            bool operator==(const Processing &) const = default;
        };
        struct Completed {
            ChangeSet changeSet;
            // Same change-set id and the same change list.
            bool operator==(const Completed &other) const
            {
                return changeSet.id == other.changeSet.id && changeSet.changes == other.changeSet.changes;
            }
        };
        struct Failed {
            QString message;
            bool operator==(const Failed &) const = default;
        };

        std::variant<Pending, Processing, Completed, Failed> value;

        static ProcessingState pending() { return {Pending{}}; }
        static ProcessingState processing() { return {Processing{}}; }
        static ProcessingState completed(ChangeSet changeSet) { return {Completed{std::move(changeSet)}}; }
        static ProcessingState failed(QString message) { return {Failed{std::move(message)}}; }

        bool operator==(const ProcessingState &) const = default;
    };

    // Also the id of the block's progress part.
    QUuid id;
    CodeApplicationCommand command;
    // Index of the block's progress part among the message parts.
    qsizetype segmentIndex = 0;
    // The block body; empty until the closing line of an open block arrives.
    QString code;
    ProcessingState processingState = ProcessingState::pending();

    bool operator==(const QueuedCodeBlock &) const = default;
};

} // namespace tandro
