#include "ui/common/ChatTextEditor.h"

#include "ui/common/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>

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
    QTextDocument *document = m_view->document();
    const QTextBlock first = document->findBlock(cursor.selectionStart());
    const QTextBlock last = document->findBlock(cursor.selectionEnd());
    const QString &text = m_text;
    // The field's text after the paste, the selection replaced.
    const qsizetype selected = cursor.hasSelection() ? utf8Length(cursor.selectedText()) : 0;
    if (utf8.size() > maxInsertedTextBytes ||
        utf8Length(text) - selected + utf8.size() > maxInsertedTextBytes)
        return OversizedPaste::total;
    // Its longest line among those the paste makes: the text of the line
    // before the caret and after it join the paste's first and last lines.
    const qsizetype before = utf8Length(first.text().first(cursor.selectionStart() - first.position()));
    const qsizetype after = utf8Length(last.text().sliced(cursor.selectionEnd() - last.position()));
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

ChatInputTextView::ChatInputTextView(ChatTextEditor *editor) : QTextEdit(editor), m_editor(editor)
{
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setTabChangesFocus(false);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    document()->setDocumentMargin(0);
    QTextFrameFormat frame = document()->rootFrame()->frameFormat();
    frame.setLeftMargin(kLinePadding);
    frame.setRightMargin(kLinePadding);
    frame.setTopMargin(0);
    frame.setBottomMargin(0);
    document()->rootFrame()->setFrameFormat(frame);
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
    QTextEdit::inputMethodEvent(event);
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
        // Shift+Return: a plain line feed (not the text view's line separator).
        textCursor().insertText(QStringLiteral("\n"));
        ensureCursorVisible();
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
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
        m_view->setPlainText(m_text);
        m_view->moveCursor(QTextCursor::End);
        m_settingText = false;
    }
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
    return source->hasImage() || source->hasUrls() || QTextEdit::canInsertFromMimeData(source);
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
    insertPlainText(QString::fromUtf8(utf8));
}

qreal ChatTextEditor::lineHeight() const { return QFontMetricsF(m_view->document()->defaultFont()).height(); }

qreal ChatTextEditor::contentHeight() const
{
    QTextDocument *doc = m_view->document();
    // Lay out at the viewport's width (the text container tracks the view).
    if (doc->textWidth() != m_view->viewport()->width() && m_view->viewport()->width() > 0)
        doc->setTextWidth(m_view->viewport()->width());
    return doc->documentLayout()->documentSize().height();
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
    if (m_view->toPlainText() == text) {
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
    m_view->setPlainText(text);
    QTextCursor cursor = m_view->textCursor();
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
    // Short again: words wrap whole.
    if (m_view->wordWrapMode() == QTextOption::WrapAnywhere && m_view->document()->characterCount() <= kLongLineBytes)
        m_view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    const QString current = m_view->toPlainText();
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
