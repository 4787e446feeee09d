// Merging an answer's code block into its file's text, and what a file's merged blocks came to.
#pragma once

#include "apply/CodeApplicationCommand.h"
#include "model/ChangeSet.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stop_token>

namespace tandro {

// Merges one code block of an answer into its file's text. A chat's merges
// go through the code-block processor (ChatServices::morphLLMProcessor)
// unless it is given one of these.
class CodeBlockMergerProtocol {
public:
    virtual ~CodeBlockMergerProtocol() = default;
    // The block (command.suggestedCode) merged into the file's current text;
    // originalContent is the file as it was before the answer's first block.
    // Throws the merge's error, and CancelledError once stop is requested.
    virtual QCoro::Task<ChangeSet> merge(CodeApplicationCommand command, QString currentContent,
                                         QString originalContent, std::stop_token stop) = 0;
};

} // namespace tandro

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
