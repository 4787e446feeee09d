// How the chat input's text view lays out only what it shows, pastes long text and keeps keys on the text.
#include "ui/common/ChatTextEditor.h"

#include "ui/common/InputTextPieces.h"
#include "ui/common/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace tandro::ui {

namespace {
// The platform's padding of a line fragment; the placeholder sits at the same inset.
constexpr int kLinePadding = 5;

// The plain text of pasted content as UTF-8, as QMimeData::text() reads it
// (the UTF-8 format first), without making a string of it.
QByteArray plainTextBytes(const QMimeData &mime)
{
    const QString utf8Format = QStringLiteral("text/plain;charset=utf-8");
    if (mime.hasFormat(utf8Format))
        return mime.data(utf8Format);
    return mime.data(QStringLiteral("text/plain"));
}

// UTF-8 length of a piece of the field's text.
qsizetype utf8Length(QStringView text)
{
    qsizetype length = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80)
            length += 1;
        else if (unit < 0x800)
            length += 2;
        else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            length += 4;
            ++i;
        } else
            length += 3;
    }
    return length;
}

bool isLineBreak(char byte) { return byte == '\n' || byte == '\r'; }

} // namespace

std::optional<ChatTextEditor::OversizedPaste> ChatTextEditor::oversizedPaste(const QByteArray &utf8,
                                                                             qsizetype *longestLine) const
{
    const QTextCursor cursor = m_view->textCursor();
    const QTextDocument &document = *m_view->document();
    const QString &text = m_text;
    // The field's text after the paste, the selection replaced.
    const qsizetype selected =
        utf8Length(input_pieces::textBetween(document, cursor.selectionStart(), cursor.selectionEnd()));
    if (utf8.size() > maxInsertedTextBytes ||
        utf8Length(text) - selected + utf8.size() > maxInsertedTextBytes)
        return OversizedPaste::total;
    // Its longest line among those the paste makes: the text of the line
    // before the caret and after it join the paste's first and last lines.
    const input_pieces::LineAround around =
        input_pieces::lineAround(document, cursor.selectionStart(), cursor.selectionEnd());
    const qsizetype before = utf8Length(around.before);
    const qsizetype after = utf8Length(around.after);
    qsizetype longest = 0;
    qsizetype line = before;
    for (const char byte : utf8) {
        if (isLineBreak(byte)) {
            longest = std::max(longest, line);
            line = 0;
        } else {
            ++line;
        }
    }
    longest = std::max(longest, line + after);
    if (longestLine)
        *longestLine = longest;
    return longest > maxInsertedLineBytes ? std::optional(OversizedPaste::line) : std::nullopt;
}

ChatInputTextView::ChatInputTextView(ChatTextEditor *editor) : QPlainTextEdit(editor), m_editor(editor)
{
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(false);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    document()->setDocumentMargin(0);
    setViewportMargins(kLinePadding, 0, kLinePadding, 0);
}

bool ChatInputTextView::isComposing() const
{
    if (m_composing)
        return true;
    const QTextLayout *layout = textCursor().block().layout();
    return layout && !layout->preeditAreaText().isEmpty();
}

void ChatInputTextView::inputMethodEvent(QInputMethodEvent *event)
{
    m_composing = !event->preeditString().isEmpty();
    const QString commit = event->commitString();
    const bool breaksLines = std::any_of(commit.begin(), commit.end(), [](QChar c) {
        return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator;
    });
    if (!breaksLines || isReadOnly()) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    // Committed line breaks start lines of their own, never pieces of the
    // line they are typed into: the view takes the rest of the event, the
    // text goes in as a paste does.
    QInputMethodEvent rest(event->preeditString(), event->attributes());
    rest.setCommitString(QString(), event->replacementStart(), event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&rest);
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    input_pieces::insertText(cursor, commit);
    cursor.endEditBlock();
    setTextCursor(cursor);
    event->accept();
}

void ChatInputTextView::keyPressEvent(QKeyEvent *event)
{
    // Tab is the field's own (a completion, else a tab character); with
    // Ctrl it moves the focus on, as in any text area.
    const bool tab = event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
    if (tab && (event->modifiers() & Qt::ControlModifier)) {
        const bool back = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
        QWidget::focusNextPrevChild(!back);
        event->accept();
        return;
    }
    if (m_editor->handleKey(event)) {
        event->accept();
        return;
    }
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (isReturn && isComposing()) {
        // Belongs to the input method: neither submit nor a line break mid-composition.
        event->accept();
        return;
    }
    if (isReturn && !isReadOnly()) {
        // Shift+Return: a plain line feed (not the text view's line
        // separator), a line of its own even inside a long line's piece.
        QTextCursor cursor = textCursor();
        cursor.beginEditBlock();
        cursor.removeSelectedText();
        cursor.insertBlock(input_pieces::lineStartFormat(cursor.blockFormat()));
        cursor.endEditBlock();
        setTextCursor(cursor);
        ensureCursorVisible();
        event->accept();
        return;
    }
    if (deleteAcrossPiece(event)) {
        event->accept();
        return;
    }
    // The end of a piece and the start of the next are one place in the
    // text: an arrow crossing them moves on to the next character.
    const bool forward = event->matches(QKeySequence::MoveToNextChar) || event->matches(QKeySequence::SelectNextChar);
    const bool backward =
        event->matches(QKeySequence::MoveToPreviousChar) || event->matches(QKeySequence::SelectPreviousChar);
    const int before = textCursor().position();
    QPlainTextEdit::keyPressEvent(event);
    QTextCursor cursor = textCursor();
    const QTextCursor::MoveMode mode = cursor.hasSelection() ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    const bool crossedForward = forward && cursor.position() > before && cursor.atBlockStart()
                                && input_pieces::continuesLine(cursor.block());
    const bool crossedBackward = backward && cursor.position() < before && cursor.atBlockEnd()
                                 && input_pieces::continuesLine(cursor.block().next());
    if (crossedForward || crossedBackward) {
        cursor.movePosition(crossedForward ? QTextCursor::NextCharacter : QTextCursor::PreviousCharacter, mode);
        setTextCursor(cursor);
    }
}

bool ChatInputTextView::deleteAcrossPiece(QKeyEvent *event)
{
    if (isReadOnly())
        return false;
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection())
        return false;
    const bool backspace =
        event->key() == Qt::Key_Backspace && !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
    if (backspace && cursor.atBlockStart() && input_pieces::continuesLine(cursor.block())) {
        cursor.setPosition(cursor.position() - 1);
        cursor.deletePreviousChar();
    } else if (event->matches(QKeySequence::Delete) && cursor.atBlockEnd()
               && input_pieces::continuesLine(cursor.block().next())) {
        cursor.setPosition(cursor.position() + 1);
        cursor.deleteChar();
    } else {
        return false;
    }
    setTextCursor(cursor);
    ensureCursorVisible();
    return true;
}

// ---------------------------------------------------------------------------

ChatTextEditor::ChatTextEditor(QString text, QString placeholder, QFont font, int maxLines, Clock &clock,
                               QWidget *parent)
    : QWidget(parent), m_view(new ChatInputTextView(this)), m_clock(clock), m_text(std::move(text))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_view->setFont(font);
    m_view->document()->setDefaultFont(font);
    // A font given in pixels at one type scale follows the later ones.
    if (font.pixelSize() > 0) {
        connect(&Theme::instance(), &Theme::typeScaleChanged, this,
                [this, font, scale = typeScale()] {
                    QFont scaled = font;
                    scaled.setPixelSize(qMax(1, qRound(font.pixelSize() / scale * typeScale())));
                    m_view->setFont(scaled);
                    m_view->document()->setDefaultFont(scaled);
                    updateGeometry();
                });
    }
    m_view->setPlaceholderText(placeholder);
    m_maxHeight = maxLines * lineHeight() + 4;
    applyColours();
    connect(&Theme::instance(), &Theme::appearanceChanged, this, &ChatTextEditor::applyColours);

    if (!m_text.isEmpty()) {
        m_settingText = true;
        QTextCursor cursor(m_view->document());
        cursor.beginEditBlock();
        input_pieces::insertText(cursor, m_text);
        cursor.endEditBlock();
        m_view->document()->clearUndoRedoStacks();
        m_view->moveCursor(QTextCursor::End);
        m_settingText = false;
    }
    connect(m_view->document(), &QTextDocument::contentsChange, this, [this](int from, int, int added) {
        m_changeFrom = from;
        m_changeTo = from + added;
    });
    connect(m_view->document(), &QTextDocument::contentsChanged, this, &ChatTextEditor::onDocumentChanged);
    connect(m_view->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] {
        updateGeometry();
        scheduleScrollUpdate();
    });

    // Take the focus once shown, on the next turn of the event loop.
    QPointer<ChatTextEditor> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            ChatTextEditor *editor = self.data();
            // Only while it shows: a hidden input takes no keys.
            if (editor && editor->m_view->isVisible())
                editor->m_view->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}

void ChatTextEditor::applyColours()
{
    QPalette palette = m_view->palette();
    const QColor label = SystemColors::label.current();
    palette.setColor(QPalette::Text, label);
    palette.setColor(QPalette::PlaceholderText, ThemeColors::textTertiary.current());
    palette.setColor(QPalette::Base, Qt::transparent);
    m_view->setPalette(palette);
}

QString ChatTextEditor::placeholder() const { return m_view->placeholderText(); }

void ChatTextEditor::setPlaceholder(const QString &placeholder) { m_view->setPlaceholderText(placeholder); }

bool ChatInputTextView::canInsertFromMimeData(const QMimeData *source) const
{
    return source->hasImage() || source->hasUrls() || QPlainTextEdit::canInsertFromMimeData(source);
}

QMimeData *ChatInputTextView::createMimeDataFromSelection() const
{
    // The text as written: a long line's pieces joined again.
    const QTextCursor cursor = textCursor();
    auto *mime = new QMimeData;
    mime->setText(input_pieces::textBetween(*document(), cursor.selectionStart(), cursor.selectionEnd()));
    return mime;
}

void ChatInputTextView::insertFromMimeData(const QMimeData *source)
{
    if (m_editor->m_onPaste && !m_editor->m_disabled && m_editor->m_onPaste(*source))
        return;
    // Only text goes into the field: formatting and other content are dropped.
    if (!source->hasText())
        return;
    // The text's bytes are measured before they become a string: a huge
    // paste is handed on whole, never laid out.
    const QByteArray utf8 = plainTextBytes(*source);
    qsizetype longest = 0;
    if (const std::optional<ChatTextEditor::OversizedPaste> oversized = m_editor->oversizedPaste(utf8, &longest)) {
        if (m_editor->m_onOversizedText && !m_editor->m_disabled)
            m_editor->m_onOversizedText(utf8, *oversized);
        return;
    }
    m_editor->wrapForLineLength(longest);
    // One edit: the view lays out none of it until it shows it.
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    input_pieces::insertText(cursor, QString::fromUtf8(utf8));
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

qsizetype ChatTextEditor::caretPosition() const
{
    return input_pieces::textOffset(*m_view->document(), m_view->textCursor().position());
}

void ChatTextEditor::setCaretPosition(qsizetype offset)
{
    QTextCursor cursor = m_view->textCursor();
    cursor.setPosition(input_pieces::documentPosition(*m_view->document(), std::clamp<qsizetype>(offset, 0, m_text.size())));
    m_view->setTextCursor(cursor);
}

qreal ChatTextEditor::lineHeight() const { return QFontMetricsF(m_view->document()->defaultFont()).height(); }

qreal ChatTextEditor::contentHeight() const
{
    // The blocks from the top, laid out (at the view's width) until they
    // pass the field's most: beyond it the text scrolls, and the rest is
    // laid out only when shown.
    const QTextDocument *doc = m_view->document();
    QAbstractTextDocumentLayout *layout = doc->documentLayout();
    const qreal most = maxHeight();
    qreal height = 0;
    for (QTextBlock block = doc->begin(); block.isValid() && height <= most; block = block.next())
        height += layout->blockBoundingRect(block).height();
    return height;
}

bool ChatTextEditor::isScrollerShown() const
{
    return m_view->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
}

bool ChatTextEditor::isPlaceholderShown() const { return m_view->document()->isEmpty(); }

QSize ChatTextEditor::sizeHint() const
{
    return {200, qCeil(qMin(maxHeight(), contentHeight()))};
}

void ChatTextEditor::setHeightLimit(qreal limit)
{
    if (qFuzzyCompare(limit, m_heightLimit))
        return;
    m_heightLimit = limit;
    updateGeometry();
    updateScrollState();
}

QSize ChatTextEditor::minimumSizeHint() const { return {0, sizeHint().height()}; }

void ChatTextEditor::setText(const QString &text)
{
    QTextDocument *doc = m_view->document();
    if (input_pieces::text(*doc) == text) {
        m_text = text;
        return;
    }
    m_text = text;
    m_settingText = true;
    qsizetype longest = 0;
    for (qsizetype from = 0; from < text.size();) {
        qsizetype end = text.indexOf(u'\n', from);
        if (end < 0)
            end = text.size();
        longest = std::max(longest, end - from);
        from = end + 1;
    }
    wrapForLineLength(longest);
    // Replaced in one edit, a long line in pieces, with no undo history
    // (as a text set anew has none).
    doc->setUndoRedoEnabled(false);
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.setBlockFormat(input_pieces::lineStartFormat(cursor.blockFormat()));
    input_pieces::insertText(cursor, text);
    cursor.endEditBlock();
    doc->setUndoRedoEnabled(true);
    cursor.movePosition(QTextCursor::End);
    m_view->setTextCursor(cursor);
    m_settingText = false;
    updateGeometry();
    scheduleScrollUpdate();
}

void ChatTextEditor::setInputDisabled(bool disabled)
{
    m_disabled = disabled;
    m_view->setReadOnly(disabled);
    // Still selectable while disabled.
    m_view->setTextInteractionFlags(disabled ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                             : Qt::TextEditorInteraction);
}

void ChatTextEditor::focusEditor()
{
    if (m_view->isVisible())
        m_view->setFocus(Qt::OtherFocusReason);
}

void ChatTextEditor::wrapForLineLength(qsizetype longestLine)
{
    // A line without a break opportunity is laid out by trying each line
    // to the end of its word, which for a word of tens of thousands of
    // characters takes seconds: a field with a line that long wraps
    // anywhere, each line ending where the width does.
    if (longestLine > kLongLineBytes && m_view->wordWrapMode() != QTextOption::WrapAnywhere)
        m_view->setWordWrapMode(QTextOption::WrapAnywhere);
}

void ChatTextEditor::onDocumentChanged()
{
    // The pieces of the lines the edit changed are cut and joined again to
    // their bounds, in the same undo step (their own edits come back here).
    if (m_normalizing)
        return;
    m_normalizing = true;
    input_pieces::normalize(*m_view->document(), m_changeFrom, m_changeTo);
    m_normalizing = false;
    // Short again: words wrap whole.
    if (m_view->wordWrapMode() == QTextOption::WrapAnywhere && m_view->document()->characterCount() <= kLongLineBytes)
        m_view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    const QString current = input_pieces::text(*m_view->document());
    if (!m_settingText && current != m_text) {
        m_text = current;
        Q_EMIT textEdited(current);
        if (m_onTextChange)
            m_onTextChange(current);
    }
    updateGeometry();
    scheduleScrollUpdate();
}

bool ChatTextEditor::handleKey(QKeyEvent *event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // Only Return and Shift+Return are the newline command; while an input
        // method composes, Return belongs to it.
        if (m_view->isComposing() || (mods & ~Qt::ShiftModifier))
            return false;
        if (mods & Qt::ShiftModifier)
            return false;
        QPointer<ChatInputTextView> view(m_view);
        if (m_onSubmit)
            m_onSubmit();
        m_clock.callAfter(Duration(100), [view] {
            ChatInputTextView *textView = view.data();
            if (textView && textView->isVisible())
                textView->setFocus(Qt::OtherFocusReason);
        });
        return true;
    }
    case Qt::Key_Escape:
        if (m_onEscape)
            m_onEscape();
        return true;
    case Qt::Key_Tab:
        if (mods != Qt::NoModifier)
            return false;
        return m_onTab && m_onTab();
    case Qt::Key_Up:
        if (mods & ~Qt::ShiftModifier)
            return false;
        return mods == Qt::NoModifier && m_onArrowUp && m_onArrowUp();
    case Qt::Key_Down:
        if (mods & ~Qt::ShiftModifier)
            return false;
        return mods == Qt::NoModifier && m_onArrowDown && m_onArrowDown();
    default:
        return false;
    }
}

void ChatTextEditor::scheduleScrollUpdate()
{
    if (m_pendingScrollUpdate)
        return;
    m_pendingScrollUpdate = true;
    QPointer<ChatTextEditor> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            ChatTextEditor *editor = self.data();
            if (!editor)
                return;
            editor->m_pendingScrollUpdate = false;
            editor->updateScrollState();
        },
        Qt::QueuedConnection);
}

void ChatTextEditor::updateScrollState()
{
    const bool overflow = contentHeight() > maxHeight();
    m_view->setVerticalScrollBarPolicy(overflow ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    if (overflow) {
        QScrollBar *bar = m_view->verticalScrollBar();
        bar->setValue(bar->maximum());
    }
}

} // namespace tandro::ui
