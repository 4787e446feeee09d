// The focused editor's context, the selected text and the build issues shown
// for a file (part of XcodeObserver).
#include "xcode/XcodeObserver.h"

#include "xcode/XcodeEditorText.h"
#include "xcode/XcodeElementReads.h"
#include "xcode/XcodeProjectFiles.h"

#include <algorithm>

namespace tandro {

using namespace xcodeReads;

namespace {

// How long the issues read for a file are used again without reading them anew.
constexpr qint64 kErrorCacheValidityMs = 100;

void sortByLine(QList<ErrorAnnotation> &errors)
{
    std::stable_sort(errors.begin(), errors.end(),
                     [](const ErrorAnnotation &a, const ErrorAnnotation &b) { return a.lineNumber < b.lineNumber; });
}

} // namespace

// Editor context ---------------------------------------------------------------

ax::ElementPtr XcodeObserver::focusedSourceEditor(bool *failed) const
{
    *failed = false;
    // A null result has two meanings, told apart by failed: set, the focus or the description
    // could not be read; clear, something other than a source editor has the focus.
    const ax::ElementPtr focused = readElement(m_xcodeApplication, ax::focusedUIElement, failed);
    if (*failed || !focused)
        return nullptr;
    const std::optional<QString> role = readString(focused, ax::role);
    if (!role || !ax::isKnownRole(*role))
        return nullptr;
    const std::optional<QString> description = readString(focused, ax::description, failed);
    if (*failed)
        return nullptr;
    // An absent description compares unequal to the expected text, so a text area without one is
    // not taken for a source editor.
    if (*role == QLatin1String("AXTextArea") && description == QLatin1String(sourceEditorDescription))
        return focused;
    return nullptr;
}

// Chooses between the full context of a focused source editor and a context that holds only the
// project path. With neither an editor nor a project path, the current context stays as it is.
void XcodeObserver::refreshContext()
{
    if (!m_xcodeApplication)
        return;
    bool failed = false;
    const ax::ElementPtr editor = focusedSourceEditor(&failed);
    // A failed read says nothing about what has the focus. Going on would replace a good editor
    // context with the project-only one.
    if (failed)
        return;
    if (editor) {
        extractEditorContext(editor);
        return;
    }
    if (const std::optional<QString> path = detectProjectPath())
        setCurrentContext(projectOnlyContext(*path));
}

// Builds a whole candidate first and publishes it only if hasContextChanged sees a difference.
// Without a readable text or selection it returns early and the current context is kept.
void XcodeObserver::extractEditorContext(const ax::ElementPtr &editor)
{
    const std::optional<QString> text = readString(editor, ax::value);
    if (!text)
        return;
    const std::optional<ax::TextRange> selection =
        editor->attribute(QString::fromLatin1(ax::selectedTextRange)).as<ax::TextRange>();
    if (!selection)
        return;
    const qint64 cursor = selection->location;
    const QStringList lines = xcode::splitEditorLines(*text);
    const xcode::CursorLine located = xcode::locateCursor(lines, cursor);
    // The list has at least one line even for an empty text, so size() - 1 is a valid index.
    const qsizetype index = std::min(located.index, lines.size() - 1);

    const WindowInfo window = extractWindowInfo();
    CodeContext candidate;
    candidate.currentLine = lines.at(index);
    candidate.previousLines = lines.mid(0, index);
    candidate.numberCurrentLine = index + 1;
    // The column within the line, counted from 0. For "ab\ncde" and cursor 5, locateCursor gives
    // index 1 and line start 3, so the column is 2 on line number 2.
    candidate.cursorPosition = cursor - located.lineStart;
    candidate.fileName = window.fileName;
    candidate.targetName = window.targetName;
    candidate.projectPath = detectProjectPath();
    candidate.cursorScreenPosition = cursorScreenPosition(editor, cursor);
    candidate.language = xcode::languageForFile(window.fileName);
    candidate.fileContent = text;
    candidate.fullFilePath = window.filePath;

    if (!hasContextChanged(candidate))
        return;
    // Without an earlier context, having a file name at all counts as a change of file.
    const bool fileChanged = m_currentContext ? m_currentContext->fileName != candidate.fileName
                                              : candidate.fileName.has_value();
    // Taken before the candidate is moved into setCurrentContext, after which its fields can't be
    // relied on.
    const std::optional<QString> changedFilePath = fileChanged ? candidate.fullFilePath : std::nullopt;
    setCurrentContext(std::move(candidate));
    if (changedFilePath) {
        QPointer<XcodeObserver> self(this);
        const QString path = *changedFilePath;
        // The issues are read in a later callback rather than inside this refresh. The observer
        // may be gone by then, so the callback holds a QPointer, which becomes null when the
        // object is destroyed.
        m_clock.callAfter(Duration(0), [self, path] {
            if (self)
                self->errorsForFile(path);
        });
    }
}

// Reads the editor directly and neither consults nor changes the current context, so a move within
// a line shows here even though hasContextChanged ignores it.
std::optional<EditorCaret> XcodeObserver::readCaret()
{
    if (!m_xcodeApplication)
        return std::nullopt;
    bool failed = false;
    const ax::ElementPtr editor = focusedSourceEditor(&failed);
    if (failed || !editor)
        return std::nullopt;
    const std::optional<QString> text = readString(editor, ax::value);
    if (!text)
        return std::nullopt;
    const std::optional<ax::TextRange> selection =
        editor->attribute(QString::fromLatin1(ax::selectedTextRange)).as<ax::TextRange>();
    // A caret equal to the text size is valid: it stands after the last character. Offsets outside
    // the text are refused here because locateCursor would otherwise fall back to the first line.
    if (!selection || selection->location < 0 || selection->location > text->size())
        return std::nullopt;
    const QStringList lines = xcode::splitEditorLines(*text);
    const xcode::CursorLine located = xcode::locateCursor(lines, selection->location);
    if (lines.isEmpty() || located.index >= lines.size())
        return std::nullopt;
    EditorCaret caret;
    caret.lineNumber = located.index + 1;
    caret.textBeforeCaret = lines.at(located.index).left(selection->location - located.lineStart);
    caret.hasSelection = selection->length > 0;
    if (const std::optional<QString> document = readString(editor, ax::document))
        caret.filePath = xcode::plainPathFromDocument(*document);
    return caret;
}

// Compares just the line text, its number and the file name. A caret move within a line, or an
// edit on another line that leaves this line's number alone, does not count as a change.
bool XcodeObserver::hasContextChanged(const CodeContext &candidate) const
{
    if (!m_currentContext)
        return true;
    return m_currentContext->currentLine != candidate.currentLine ||
           m_currentContext->numberCurrentLine != candidate.numberCurrentLine ||
           m_currentContext->fileName != candidate.fileName;
}

std::optional<QPointF> XcodeObserver::cursorScreenPosition(const ax::ElementPtr &editor, qint64 location) const
{
    // The range has length zero, so the bounds asked for are those of the insertion point and not
    // of a character.
    const ax::Read bounds = editor->parameterizedAttribute(QString::fromLatin1(ax::boundsForRange),
                                                           ax::Value(ax::TextRange{location, 0}));
    if (const std::optional<QRectF> rect = bounds.as<QRectF>())
        return rect->topLeft();
    return std::nullopt;
}

// Combines names parsed from the window title with a path read from attributes. The names are
// cached by title; the path is read anew at each call that finds a title.
XcodeObserver::WindowInfo XcodeObserver::extractWindowInfo()
{
    if (!m_xcodeApplication)
        return {};
    const ax::ElementPtr window = readElement(m_xcodeApplication, ax::focusedWindow);
    const std::optional<QString> title = window ? readString(window, ax::title) : std::nullopt;
    if (!title)
        return {m_cachedFileName, m_cachedTargetName, std::nullopt};

    std::optional<QString> path;
    if (const ax::ElementPtr focused = readElement(m_xcodeApplication, ax::focusedUIElement))
        path = readString(focused, ax::document);
    // The sources are tried in order: the focused element's document, the window's document, then
    // the window's file name. A later one is read only when those before it gave nothing.
    if (!path)
        path = readString(window, ax::document);
    if (!path)
        path = readString(window, ax::filename);
    if (path)
        path = xcode::plainPathFromDocument(*path);

    // The same title gives the same names, so parsing is skipped, and so is the project search
    // further down.
    if (title == m_lastWindowTitle)
        return {m_cachedFileName, m_cachedTargetName, path};

    m_lastWindowTitle = title;
    const xcode::WindowTitle parsed = xcode::parseWindowTitle(*title);
    // Both cached names are replaced together, also by nothing, so a title without a file name
    // clears the one from the previous title.
    m_cachedTargetName = parsed.targetName;
    m_cachedFileName = parsed.fileName;
    if (path)
        return {m_cachedFileName, m_cachedTargetName, path};
    // Searching the project is the last resort, used when no attribute gave a path, and it needs
    // both a project path and a file name.
    const std::optional<QString> projectRoot = detectProjectPath();
    if (projectRoot && m_cachedFileName)
        return {m_cachedFileName, m_cachedTargetName, xcode::findFileInProject(*m_cachedFileName, *projectRoot)};
    return {m_cachedFileName, m_cachedTargetName, std::nullopt};
}

// Selection --------------------------------------------------------------------

std::optional<SelectedCodeInfo> XcodeObserver::captureSelectedText()
{
    // Works on whatever element has the focus, not just a source editor, as long as it offers a
    // text and a selected range.
    if (!m_xcodeApplication)
        return std::nullopt;
    const ax::ElementPtr focused = readElement(m_xcodeApplication, ax::focusedUIElement);
    if (!focused)
        return std::nullopt;
    const std::optional<QString> text = readString(focused, ax::value);
    if (!text)
        return std::nullopt;
    const std::optional<ax::TextRange> range =
        focused->attribute(QString::fromLatin1(ax::selectedTextRange)).as<ax::TextRange>();
    if (!range || range->length < 1)
        return std::nullopt;
    // A range reaching past the text keeps only the part inside it.
    const qint64 start = std::clamp<qint64>(range->location, 0, text->size());
    // For a text of 10 characters, a range at 8 with length 5 is cut to length 2; a range starting
    // at 10 or later is left with 0 and gives nothing.
    const qint64 length = std::min<qint64>(range->length, text->size() - start);
    if (length < 1)
        return std::nullopt;
    const std::optional<QString> lineRange = xcode::selectionLineRange(*text, start, length);
    if (!lineRange)
        return std::nullopt;
    const WindowInfo window = extractWindowInfo();
    SelectedCodeInfo info;
    info.code = text->mid(start, length);
    info.fileName = window.fileName;
    info.lineRange = lineRange;
    info.language = xcode::languageForFile(window.fileName);
    info.fullFilePath = window.filePath;
    return info;
}

// Build issues -----------------------------------------------------------------

QList<ErrorAnnotation> XcodeObserver::errorsForFile(const QString &filePath)
{
    const qint64 sinceLastRead = m_lastErrorUpdate.msecsTo(m_clock.now());
    // An empty list does not count as cached, so after a read that found no issues the next call
    // reads the editor again even within the validity time.
    if (sinceLastRead < kErrorCacheValidityMs && !m_buildErrors.isEmpty()) {
        QList<ErrorAnnotation> cached;
        for (const ErrorAnnotation &error : std::as_const(m_buildErrors)) {
            if (xcode::pathsNameSameFile(filePath, error.filePath))
                cached.append(error);
        }
        sortByLine(cached);
        return cached;
    }
    QList<ErrorAnnotation> read = fetchErrorsFromXcode(filePath);
    // The list is stored in the order read; sorting is applied to the returned copy, here and in
    // the cached branch.
    setBuildErrors(read);
    m_lastErrorUpdate = m_clock.now();
    sortByLine(read);
    return read;
}

// Collects the issues from the annotation elements that are children of the focused source editor,
// so it finds something only while such an editor has the focus.
QList<ErrorAnnotation> XcodeObserver::fetchErrorsFromXcode(const QString &filePath) const
{
    if (!m_xcodeApplication)
        return {};
    bool failed = false;
    const ax::ElementPtr editor = focusedSourceEditor(&failed);
    if (!editor)
        return {};
    QList<ErrorAnnotation> errors;
    const QList<ax::ElementPtr> children =
        editor->attribute(QString::fromLatin1(ax::children)).as<QList<ax::ElementPtr>>().value_or(QList<ax::ElementPtr>{});
    for (const ax::ElementPtr &child : children) {
        if (!child || readString(child, ax::identifier) != QLatin1String("Line Annotation"))
            continue;
        const std::optional<QString> label = readString(child, ax::description);
        if (!label)
            continue;
        const std::optional<xcode::IssueLabel> issue = xcode::parseIssueLabel(*label);
        // The label's file name is matched against filePath at a component boundary, so
        // "View.swift" in a label fits "/p/View.swift".
        if (!issue || !xcode::pathsNameSameFile(filePath, issue->fileName))
            continue;
        ErrorAnnotation annotation;
        annotation.message = issue->message;
        annotation.lineNumber = issue->line;
        // Stores the caller's path instead of the label's file name, so that later cache lookups
        // compare with the fuller path.
        annotation.filePath = filePath;
        annotation.errorType = xcode::classifyErrorType(issue->message);
        annotation.severity = issue->severity;
        annotation.buttonFrame = child->attribute(QString::fromLatin1(ax::frame)).as<QRectF>();
        errors.append(annotation);
    }
    return errors;
}

} // namespace tandro
