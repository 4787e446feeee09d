// Merging a snippet through the fast-apply model, reading the old file, and the change set's line diff.
#include "apply/MorphLLMProcessor.h"

#include "access/APIService.h"
#include "access/XcodeObserverProtocol.h"
#include "apply/CodeApplyError.h"
#include "apply/GitOwnFiles.h"
#include "apply/Logging.h"
#include "apply/ProjectFiles.h"
#include "base/Log.h"
#include "base/ProjectRoot.h"
#include "base/Text.h"
#include "model/CodeContext.h"

#include <QLocale>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandro {

namespace {

bool isLineBreakChar(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// Calls onLine(line, lineWithItsBreak) for every line of text; see splitLines.
template <class OnLine>
void forEachLine(const QString &text, OnLine onLine)
{
    const QStringView all(text);
    qsizetype start = 0;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (!isLineBreakChar(all[i]))
            continue;
        qsizetype end = i + 1;
        if (all[i] == u'\r' && end < all.size() && all[end] == u'\n')
            ++end;
        onLine(all.mid(start, i - start), all.mid(start, end - start));
        start = end;
        i = end - 1;
    }
    onLine(all.mid(start), all.mid(start));
}

// A line that only stands for code the model left out: "// ... existing code ...",
// "# ...existing code...", "/* … existing code … */" and the bare marker.
bool isLazyMarker(QStringView line)
{
    static const QRegularExpression marker(
        QStringLiteral(R"(^(?://+|#+|--+|;+|/\*+|<!--)?\s*(?:\.{3}|…)\s*existing code\s*(?:\.{3}|…)\s*(?:\*+/|-->)?$)"),
        QRegularExpression::CaseInsensitiveOption);
    return marker.match(line.trimmed()).hasMatch();
}

DiffLine diffLine(const QString &content, DiffLineType type, qsizetype index)
{
    return {QUuid::createUuid(), content, type, qint64(index) + 1};
}

qint64 countOf(const QList<DiffLine> &lines, DiffLineType type)
{
    return std::count_if(lines.begin(), lines.end(), [type](const DiffLine &l) { return l.type == type; });
}

// The lines of a whole file as git counts them, as the Modified Files
// figures count a deleted file: every line, blank ones too, the one after the
// last line break only when it holds something.
qint64 gitLineCount(const QString &text)
{
    const qint64 breaks = text.count(u'\n');
    return breaks + (!text.isEmpty() && !text.endsWith(u'\n') ? 1 : 0);
}

// The pieces a new file's text splits into at line feeds, as the Modified
// Files figures count a new (untracked) file.
qint64 newFileLineCount(const QString &text)
{
    return text.count(u'\n') + 1;
}

QList<DiffLine> allLines(const QStringList &lines, DiffLineType type)
{
    QList<DiffLine> out;
    out.reserve(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        out.append(diffLine(lines[i], type, i));
    return out;
}

CodeChangeSummary summaryFor(const CodeApplicationCommand &command)
{
    CodeChangeSummary summary;
    summary.id = QUuid::createUuid();
    summary.fileName = lastPathComponent(command.filePath);
    summary.filePath = command.filePath;
    summary.startingLine = 1;
    summary.suggestionType = CodeApplicationCommand::rawValue(command.type);
    return summary;
}

ChangeSet changeSetOf(CodeChangeSummary summary)
{
    return {QUuid::createUuid(), {std::move(summary)}};
}

// A change that turns `original` into `code`, described by its diff.
ChangeSet changeSetOf(CodeChangeSummary summary, const QString &original, const QString &code, QList<DiffLine> diff)
{
    summary.additions = countOf(diff, DiffLineType::added);
    summary.deletions = countOf(diff, DiffLineType::removed);
    summary.codeSnippet = code;
    summary.originalCode = original;
    summary.diffLines = std::move(diff);
    return changeSetOf(std::move(summary));
}

// Text in UTF-16 without a byte-order mark: an even length, and NUL bytes
// (the high half of every ASCII character) in a good share of the bytes and
// all on one side of their pairs.
bool looksLikeUtf16WithoutMark(const QByteArray &bytes)
{
    if (bytes.size() < 2 || bytes.size() % 2 != 0)
        return false;
    qsizetype even = 0;
    qsizetype odd = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\0')
            ++(i % 2 == 0 ? even : odd);
    }
    return (even == 0 || odd == 0) && (even + odd) * 4 >= bytes.size();
}

// The text of an existing file that a block merges into or replaces. A file
// that is not UTF-8 text is never merged or rewritten: its text would be lost.
// NUL bytes decode as UTF-8 but mark a binary file or UTF-16 without its mark.
QString textForChange(const QString &path, const QByteArray &bytes)
{
    const bool utf16 = bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") || looksLikeUtf16WithoutMark(bytes);
    if (utf16)
        throw CodeApplyError::notUtf8(path, QStringLiteral("it is UTF-16 text"));
    if (bytes.contains('\0'))
        throw CodeApplyError::notUtf8(path, QStringLiteral("it holds NUL bytes"));
    if (auto text = text::decodeUtf8Strict(bytes))
        return *std::move(text);
    throw CodeApplyError::notUtf8(path, QStringLiteral("it holds bytes that are not valid UTF-8"));
}

// The text without its blank lines at either end, nor the line break after
// its last line: what the tags around a merged file add. The first line's
// indentation and the last line's own spaces stay.
QString withoutBlankEnds(const QString &text)
{
    if (text.isEmpty())
        return {};
    qsizetype start = 0;
    qsizetype end = text.size();
    bool started = false;
    forEachLine(text, [&](QStringView line, QStringView withBreak) {
        if (MorphLLMProcessor::isBlankLine(line.toString())) {
            if (!started)
                start = withBreak.data() - text.constData() + withBreak.size();
            return;
        }
        started = true;
        end = line.data() - text.constData() + line.size();
    });
    if (!started)
        return {};
    return text.mid(start, end - start);
}

// The line breaks that end the text ("\n", "\r\n\r\n", …), empty when none.
QStringView finalLineBreaks(const QString &text)
{
    qsizetype start = text.size();
    while (start > 0 && isLineBreakChar(text[start - 1]))
        --start;
    return QStringView(text).mid(start);
}

// The merged file ends as the file it was merged into did: the tags of the
// answer hide whether the model meant a final line break.
QString withFinalLineBreaksOf(QString merged, const QString &file)
{
    if (merged.isEmpty() || !finalLineBreaks(merged).isEmpty())
        return merged;
    return merged + finalLineBreaks(file).toString();
}

constexpr QChar byteOrderMark(0xFEFF);

// The line break a text uses throughout ("\r\n", "\n" or "\r"); none when
// it has none or mixes them.
std::optional<QString> uniformLineBreak(const QString &text)
{
    std::optional<QString> found;
    for (qsizetype i = 0; i < text.size(); ++i) {
        QString lineBreak;
        if (text[i] == u'\r')
            lineBreak = i + 1 < text.size() && text[i + 1] == u'\n' ? QStringLiteral("\r\n") : QStringLiteral("\r");
        else if (text[i] == u'\n')
            lineBreak = QStringLiteral("\n");
        else
            continue;
        if (found && *found != lineBreak)
            return std::nullopt;
        found = lineBreak;
        i += lineBreak.size() - 1;
    }
    return found;
}

// The text with every CR LF, LF and CR written as lineBreak.
QString withLineBreaks(const QString &text, const QString &lineBreak)
{
    QString out;
    out.reserve(text.size() + text.size() / 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r') {
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            out += lineBreak;
        } else if (text[i] == u'\n') {
            out += lineBreak;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The new text in the file's own form: its byte-order mark kept (or left
// out) as the file had it, and the line break the file uses throughout (CR
// LF, say) for every line, whatever the model wrote. A file that mixes them
// takes the text as it came.
QString inFormOf(QString text, const QString &file)
{
    while (text.startsWith(byteOrderMark))
        text.remove(0, 1);
    if (const std::optional<QString> lineBreak = uniformLineBreak(file))
        text = withLineBreaks(text, *lineBreak);
    if (file.startsWith(byteOrderMark))
        text.prepend(byteOrderMark);
    return text;
}

// A created file ends with a line break, as the block that made it did (the
// block's text is read without it): in the text's own kind of break.
QString withFinalLineBreak(const QString &code)
{
    if (code.isEmpty() || !finalLineBreaks(code).isEmpty())
        return code;
    return code + uniformLineBreak(code).value_or(QStringLiteral("\n"));
}

// The lines a create's card shows: the block's, whose final line break ends
// the last one rather than starting an empty one.
QStringList createdLines(const QString &code)
{
    QStringList lines = MorphLLMProcessor::splitLines(code);
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// What a delete card shows of the file: its first lines, and a note when
// that is not all of it (a larger file, a binary one).
struct DeletePreview {
    QString text;
    QString note;
};

QString sizeText(qint64 bytes)
{
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

// Reads at most deletePreviewBytes of the file, through the project's
// descriptor, and keeps at most deletePreviewLines whole lines of it. A file
// that is not UTF-8 text (NUL bytes, UTF-16, invalid bytes) shows no text.
DeletePreview deletePreview(const ProjectRoot &root, const QString &path)
{
    DeletePreview preview;
    ProjectFd opened = root.openFile(path, O_RDONLY | O_NONBLOCK);
    if (!opened.isValid())
        return preview;
    struct stat status {};
    if (::fstat(opened.fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return preview;
    QByteArray bytes(qsizetype(std::min<qint64>(status.st_size, MorphLLMProcessor::deletePreviewBytes)),
                     Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(opened.fd.get(), bytes.data() + got, size_t(bytes.size() - got));
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return preview;
        }
        got += n;
    }
    bytes.truncate(got);
    const qint64 size = std::max<qint64>(status.st_size, got);
    bool whole = got >= size;
    const bool utf16 = bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") ||
                       (whole && looksLikeUtf16WithoutMark(bytes));
    if (!whole) {
        // Whole lines only: the cut may fall inside a line or a character.
        const qsizetype lastBreak = bytes.lastIndexOf('\n');
        if (lastBreak >= 0) {
            bytes.truncate(lastBreak + 1);
        } else {
            // One long line: cut before the character the read ended in.
            qsizetype cut = bytes.size();
            while (cut > 0 && bytes.size() - cut < 4 && (uchar(bytes[cut - 1]) & 0xC0) == 0x80)
                --cut;
            if (cut > 0 && (uchar(bytes[cut - 1]) & 0xC0) == 0xC0)
                --cut;
            bytes.truncate(cut);
        }
    }
    std::optional<QString> text = utf16 || bytes.contains('\0') ? std::nullopt : text::decodeUtf8Strict(bytes);
    if (!text) {
        preview.note = QStringLiteral("Binary file (%1): no preview").arg(sizeText(size));
        return preview;
    }
    qsizetype lines = 0;
    qsizetype end = 0;
    forEachLine(*text, [&](QStringView, QStringView withBreak) {
        if (lines >= MorphLLMProcessor::deletePreviewLines)
            return;
        ++lines;
        end = withBreak.data() - text->constData() + withBreak.size();
    });
    if (end < text->size()) {
        text->truncate(end);
        whole = false;
    }
    // The preview ends with a whole line: the last break is the line's, not
    // an empty line after it.
    if (!whole && text->endsWith(u'\n'))
        text->chop(text->endsWith(QStringLiteral("\r\n")) ? 2 : 1);
    preview.text = *std::move(text);
    if (!whole)
        preview.note = QStringLiteral("Only the start of the file is shown (%1 in all)").arg(sizeText(size));
    return preview;
}

} // namespace

MorphLLMProcessor::MorphLLMProcessor(APIService &apiService, const XcodeObserverProtocol &xcodeObserver)
    : m_apiService(apiService), m_xcodeObserver(xcodeObserver)
{
}

QString MorphLLMProcessor::projectPath() const
{
    const auto context = m_xcodeObserver.currentContext();
    return context && context->projectPath ? *context->projectPath : QString();
}

std::optional<QString> MorphLLMProcessor::readFileContent(const QString &path) const
{
    try {
        const QString project = projectPath();
        const ProjectFileLocation location = locateInProject(project, path);
        const auto bytes = readProjectFile(*openProjectRoot(project, path), location.physicalPath);
        return bytes ? text::decodeUtf8Strict(*bytes) : std::nullopt;
    } catch (const CodeApplyError &) {
        return std::nullopt;
    }
}

QCoro::Task<ChangeSet> MorphLLMProcessor::processCodeBlock(CodeApplicationCommand command, QString currentContent,
                                                           QString originalContent, std::stop_token stop)
{
    // Nothing outside the project is read, merged or described.
    // The file is read through the project folder's descriptor, as the
    // applier writes it, so a folder swapped for a link cannot lead outside.
    // Nor is a file in a ".git" folder: the block fails here, so its card and
    // the model both get the reason.
    const QString project = projectPath();
    const ProjectFileLocation location = locateInProject(project, command.filePath);
    const std::shared_ptr<const ProjectRoot> root = openProjectRoot(project, command.filePath);
    refuseGitLocation(*root, location, command.filePath);
    const GitOwnFiles gitFiles = co_await findGitOwnFiles(project, stop);
    refuseGitOwnedLocation(gitFiles, *root, location, command.filePath);
    const std::optional<QByteArray> existing = command.type == CodeApplicationCommand::CommandType::delete_
                                                   ? std::nullopt
                                                   : readProjectFile(*root, location.physicalPath);
    CodeChangeSummary summary = summaryFor(command);

    switch (command.type) {
    case CodeApplicationCommand::CommandType::create: {
        QString code = withFinalLineBreak(cleanMergedCode(command.suggestedCode));
        if (existing) {
            // Creating a file that is there replaces it: described as the
            // rewrite it is, in the file's own form, and the same text again
            // as no change at all.
            const QString old = textForChange(command.filePath, *existing);
            code = inFormOf(code, old);
            const QStringList same = splitLines(code);
            const QList<DiffLine> diff = old == code ? computeLineDiff(same, same)
                                                     : computeRewriteDiff(splitLines(old), createdLines(code));
            summary.suggestionType = CodeApplicationCommand::rawValue(CodeApplicationCommand::CommandType::rewrite);
            co_return changeSetOf(std::move(summary), old, code, diff);
        }
        const QStringList lines = createdLines(code);
        summary.additions = newFileLineCount(code);
        summary.codeSnippet = code;
        summary.diffLines = allLines(lines, DiffLineType::added);
        co_return changeSetOf(std::move(summary));
    }
    case CodeApplicationCommand::CommandType::delete_: {
        // Only the start of the file is read: the card shows no more, and the
        // chat keeps what the card holds.
        const DeletePreview preview = deletePreview(*root, location.physicalPath);
        const QStringList lines = splitLines(preview.text);
        summary.deletions = gitLineCount(preview.text);
        summary.originalCode = preview.text;
        QList<DiffLine> diff = allLines(lines, DiffLineType::removed);
        if (!preview.note.isEmpty())
            diff.append({QUuid::createUuid(), preview.note, DiffLineType::unchanged, std::nullopt});
        summary.diffLines = std::move(diff);
        co_return changeSetOf(std::move(summary));
    }
    case CodeApplicationCommand::CommandType::edit:
    case CodeApplicationCommand::CommandType::rewrite:
        if (existing)
            textForChange(command.filePath, *existing);
        break;
    }

    // The model sees the text without its byte-order mark; the merge gets
    // the file's mark and line breaks back.
    const QString unmarked = currentContent.startsWith(byteOrderMark) ? currentContent.mid(1) : currentContent;
    const QString answer = co_await requestFastApply(fastApplyMessage(unmarked, command.suggestedCode), stop);
    const QString merged = inFormOf(withFinalLineBreaksOf(cleanMergedCode(answer), currentContent), currentContent);
    if (merged.trimmed().isEmpty() && !currentContent.trimmed().isEmpty()) {
        logLine(lcApply(), QStringLiteral("⚠️"), QStringLiteral("[MORPH]"),
                QStringLiteral("Empty merge for ") + command.filePath + QStringLiteral(", block not applied"));
        throw CodeApplyError::emptyMerge(command.filePath);
    }
    const QStringList oldLines = splitLines(originalContent);
    const QStringList newLines = splitLines(merged);
    const QList<DiffLine> diff = command.type == CodeApplicationCommand::CommandType::rewrite
                                     ? computeRewriteDiff(oldLines, newLines)
                                     : computeLineDiff(oldLines, newLines);
    co_return changeSetOf(std::move(summary), originalContent, merged, diff);
}

QCoro::Task<QString> MorphLLMProcessor::requestFastApply(QString message, std::stop_token stop)
{
    if (stop.stop_requested())
        throw CancelledError();
    MessagePayload payload;
    payload.role = QStringLiteral("user");
    payload.content = MessagePayloadContent::string(message);
    Channel<StreamChunk> channel =
        m_apiService.streamCompletion(fastApplyModel(), {payload}, std::nullopt, 0.7, std::nullopt, std::nullopt,
                                      QStringLiteral("code-assistant"), false);
    QString answer;
    // A stop ends the wait at once; dropping the channel (when this frame
    // ends) aborts the request.
    while (std::optional<StreamChunk> chunk = co_await channel.next(stop)) {
        if (stop.stop_requested())
            throw CancelledError();
        if (chunk->delta && chunk->delta->text)
            answer += *chunk->delta->text;
    }
    if (stop.stop_requested())
        throw CancelledError();
    co_return answer;
}

QString MorphLLMProcessor::fastApplyMessage(const QString &currentContent, const QString &update)
{
    return QStringLiteral("<instruction></instruction>\n<code>") + currentContent + QStringLiteral("</code>\n<update>") +
           update + QStringLiteral("</update>");
}

QString MorphLLMProcessor::extractMergedCode(const QString &answer)
{
    static const QRegularExpression update(QStringLiteral(R"(<update>([\s\S]*?)</update>)"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression code(QStringLiteral(R"(<code>([\s\S]*?)</code>)"),
                                         QRegularExpression::CaseInsensitiveOption);
    for (const QRegularExpression *element : {&update, &code}) {
        const QRegularExpressionMatch match = element->match(answer);
        if (match.hasMatch())
            return withoutBlankEnds(match.captured(1));
    }
    static const std::array<QLatin1String, 6> tags = {
        QLatin1String("<instruction>"), QLatin1String("</instruction>"), QLatin1String("<code>"),
        QLatin1String("</code>"),       QLatin1String("<update>"),       QLatin1String("</update>")};
    QString stripped = answer;
    for (const QLatin1String tag : tags)
        stripped.remove(tag, Qt::CaseSensitive);
    return stripped.size() == answer.size() ? answer : withoutBlankEnds(stripped);
}

QString MorphLLMProcessor::cleanMergedCode(const QString &answer)
{
    const QString code = extractMergedCode(answer);
    QString kept;
    kept.reserve(code.size());
    forEachLine(code, [&](QStringView line, QStringView withBreak) {
        if (!isLazyMarker(line))
            kept += withBreak;
    });
    return kept;
}

QStringList MorphLLMProcessor::splitLines(const QString &text)
{
    QStringList lines;
    forEachLine(text, [&](QStringView line, QStringView) { lines.append(line.toString()); });
    return lines;
}

bool MorphLLMProcessor::isBlankLine(const QString &line)
{
    return std::all_of(line.begin(), line.end(),
                       [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; });
}

QList<DiffLine> MorphLLMProcessor::computeLineDiff(const QStringList &oldLines, const QStringList &newLines)
{
    QList<DiffLine> out;
    qsizetype i = 0;
    qsizetype j = 0;
    const qsizetype oldCount = oldLines.size();
    const qsizetype newCount = newLines.size();
    while (true) {
        if (i >= oldCount) {
            for (; j < newCount; ++j)
                out.append(diffLine(newLines[j], DiffLineType::added, j));
            return out;
        }
        if (j >= newCount) {
            for (; i < oldCount; ++i)
                out.append(diffLine(oldLines[i], DiffLineType::removed, i));
            return out;
        }
        if (oldLines[i] == newLines[j]) {
            out.append(diffLine(oldLines[i], DiffLineType::unchanged, i));
            ++i;
            ++j;
            continue;
        }
        const qsizetype l = oldLines.indexOf(newLines[j], i + 1);
        if (l >= 0) {
            for (; i < l; ++i)
                out.append(diffLine(oldLines[i], DiffLineType::removed, i));
            continue;
        }
        const qsizetype k = newLines.indexOf(oldLines[i], j + 1);
        if (k >= 0) {
            for (; j < k; ++j)
                out.append(diffLine(newLines[j], DiffLineType::added, j));
            continue;
        }
        out.append(diffLine(oldLines[i], DiffLineType::removed, i));
        out.append(diffLine(newLines[j], DiffLineType::added, j));
        ++i;
        ++j;
    }
}

QList<DiffLine> MorphLLMProcessor::computeRewriteDiff(const QStringList &oldLines, const QStringList &newLines)
{
    return allLines(oldLines, DiffLineType::removed) + allLines(newLines, DiffLineType::added);
}

} // namespace tandro
