// MorphLLMProcessor: turns one queued code block into a change set for one file, merged by the backend.
#pragma once

#include "apply/CodeApplicationCommand.h"
#include "model/ChangeSet.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stop_token>

namespace tandro {

class APIService;
class XcodeObserverProtocol;

// Turns one queued code block into a concrete change of one file. Edits and
// rewrites are merged into the file by the backend's fast-apply model; creates
// and deletes need no model. The result is a change set with one summary that
// carries the whole new file and a line diff against the file as it was before
// the batch. Main thread; keeps no state between calls.
class MorphLLMProcessor {
public:
    // The backend model that merges a snippet into its file.
    static QString fastApplyModel() { return QStringLiteral("tandro-codex"); }

    // Neither is owned; both must outlive the processor.
    MorphLLMProcessor(APIService &apiService, const XcodeObserverProtocol &xcodeObserver);

    // The file's text (strict UTF-8), or nothing when it cannot be read or lies
    // outside the open project. A relative path is taken in the open project.
    std::optional<QString> readFileContent(const QString &path) const;

    // What a delete block's card holds of the file: at most this many bytes
    // of its start, cut to whole lines, and at most this many lines. The
    // card notes a file that holds more ("Only the start of the file is shown
    // (<size> in all)") or is not UTF-8 text ("Binary file (<size>): no
    // preview"), in a last unnumbered line.
    static constexpr qint64 deletePreviewBytes = 64 * 1024;
    static constexpr qsizetype deletePreviewLines = 200;

    // currentContent is what this block builds on (the file before the first
    // block of the batch, then the previous block's merged text);
    // originalContent is the file before the batch, which the diff compares
    // against. A create block for a file that exists is described as a
    // rewrite of it (diffed against its text). A created file ends with a
    // line break (the block's last line had one); a merged or replaced file
    // keeps its byte-order mark and, when it uses one kind of line break
    // throughout, that kind for every line. Throws CodeApplyError for a
    // path outside the open project, for an edit, rewrite or create of an
    // existing file that is not UTF-8 text (NUL bytes and UTF-16 without a
    // byte-order mark included), and for an empty merge of a
    // non-empty file, the stream's error when the merge request fails, and
    // CancelledError once stop is requested.
    QCoro::Task<ChangeSet> processCodeBlock(CodeApplicationCommand command, QString currentContent,
                                            QString originalContent, std::stop_token stop = {});

    // The fast-apply request text.
    static QString fastApplyMessage(const QString &currentContent, const QString &update);

    // The merged file from the model's answer: the first update element, else
    // the first code element, else the answer without stray tags (each
    // without blank lines at either end or a line break after its last line,
    // but with the first line's indentation), else the answer unchanged. The
    // merge gives the result the final line breaks of the file it went into.
    static QString extractMergedCode(const QString &answer);
    // The extracted code without the lines that are only a lazy marker such as
    // "// ... existing code ...". Other lines keep their own line breaks.
    static QString cleanMergedCode(const QString &answer);

    // Lines split at every line-break character, a CR LF pair counting as one
    // break. An empty text is one empty line; a trailing break ends with an
    // empty line.
    static QStringList splitLines(const QString &text);
    // Empty after removing spaces and tabs.
    static bool isBlankLine(const QString &line);

    // Greedy forward line diff (not a longest common subsequence): unchanged
    // lines are numbered by their old position, removed by their old one and
    // added by their new one.
    static QList<DiffLine> computeLineDiff(const QStringList &oldLines, const QStringList &newLines);
    // Every old line removed, then every new line added.
    static QList<DiffLine> computeRewriteDiff(const QStringList &oldLines, const QStringList &newLines);

private:
    // The project folder of the frontmost editor, empty when none.
    QString projectPath() const;
    QCoro::Task<QString> requestFastApply(QString message, std::stop_token stop);

    APIService &m_apiService;
    const XcodeObserverProtocol &m_xcodeObserver;
};

} // namespace tandro
