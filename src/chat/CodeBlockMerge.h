#pragma once

#include "model/ChangeSet.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tandro::codeBlockMerge {

// A block of an answer merged into its file.
struct ProcessedBlock {
    QUuid blockId;
    ChangeSet changeSet; // as the merge returned it
    qsizetype segmentIndex = 0;
};

// A block whose merge failed, with the reason.
struct FailedBlock {
    QUuid blockId;
    QString error;
    qsizetype segmentIndex = 0;
};

// What merging one file's blocks gave.
struct FileResult {
    QString filePath;
    QList<ProcessedBlock> processedBlocks;
    QList<FailedBlock> failedBlocks; // the first failure ends the file: at most one
    // The text after the last merged block; absent when no block merged.
    std::optional<QString> finalContent;
    bool hadError = false;
};

} // namespace tandro::codeBlockMerge
