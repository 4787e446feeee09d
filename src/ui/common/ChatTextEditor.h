// The chat input's plain text view, holding long lines as bounded blocks so no edit lays out a line whole.
#pragma once

#include <algorithm>
#include <limits>

#include "base/Clock.h"

#include <QMimeData>
#include <QPlainTextEdit>

#include <functional>
#include <optional>

namespace tandro::ui {

class ChatTextEditor;

// The text view inside the chat input: plain text, transparent, no frame.
// It lays out only the blocks it shows, and holds a long line as pieces of
// bounded length (ui/common/InputTextPieces.h): no edit, paste, undo or
// draft lays out a long line whole. Keys that would only cross from one
// piece to the next (Backspace, Delete, the arrows) act on the text.
class ChatInputTextView final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ChatInputTextView(ChatTextEditor *editor);

    // Whether an input method is composing text right now.
    bool isComposing() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    QMimeData *createMimeDataFromSelection() const override;

private:
    // Backspace and Delete next to the end of a piece; returns whether it acted.
    bool deleteAcrossPiece(QKeyEvent *event);

    ChatTextEditor *m_editor;
    bool m_composing = false;
};

// The multi-line field in which the user writes a chat message. It grows with
// its text up to maxLines lines and then scrolls, keeping the end in view; it
// shows a placeholder while empty, submits on Return, inserts a line feed on
// Shift+Return and hands Escape, Tab and the Up and Down arrows to its owner,
// which may consume them or leave them to the text view. Return never submits
// while an input method is composing.
//
// The owner's text stays in step through setText() (owner to editor: replaces
// the text only when it differs, caret at the end, no onTextChange) and
// onTextChange / textEdited (user edits, editor to owner).
class ChatTextEditor final : public QWidget {
    Q_OBJECT
public:
    ChatTextEditor(QString text, QString placeholder, QFont font, int maxLines, Clock &clock = Clock::system(),
                   QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    QString placeholder() const;

    void setInputDisabled(bool disabled);
    bool isInputDisabled() const { return m_disabled; }

    // Puts the keyboard focus into the editor at once (the owner's focus trigger).
    void focusEditor();

    void setOnSubmit(std::function<void()> fn) { m_onSubmit = std::move(fn); }
    void setOnTextChange(std::function<void(const QString &)> fn) { m_onTextChange = std::move(fn); }
    void setOnEscape(std::function<void()> fn) { m_onEscape = std::move(fn); }
    void setOnArrowUp(std::function<bool()> fn) { m_onArrowUp = std::move(fn); }
    void setOnArrowDown(std::function<bool()> fn) { m_onArrowDown = std::move(fn); }
    void setOnTab(std::function<bool()> fn) { m_onTab = std::move(fn); }
    // Pasted content: the owner takes images (returning true); anything it
    // declines is pasted as plain text.
    void setOnPaste(std::function<bool(const QMimeData &)> fn) { m_onPaste = std::move(fn); }
    // Pasted text that would make the field's text larger than
    // maxInsertedTextBytes (in UTF-8), or one of its lines longer than
    // maxInsertedLineBytes (the line the caret is in counted with the
    // paste), is never put into the field, whose layout of a line that long
    // would hold the app for minutes: it goes to the owner as its UTF-8
    // bytes instead, with what it exceeds, or is dropped without an owner.
    enum class OversizedPaste { total, line };
    void setOnOversizedText(std::function<void(const QByteArray &, OversizedPaste)> fn)
    {
        m_onOversizedText = std::move(fn);
    }
    static constexpr qsizetype maxInsertedTextBytes = 1024 * 1024;
    static constexpr qsizetype maxInsertedLineBytes = 100 * 1024;
    // What a paste of these bytes at the caret would exceed; none when it fits.
    // longestLine: the longest line the paste would make, in UTF-8 bytes.
    std::optional<OversizedPaste> oversizedPaste(const QByteArray &utf8, qsizetype *longestLine = nullptr) const;
    // A field holding a line longer than this wraps anywhere, never a long
    // word whole (QTextOption::WrapAnywhere).
    static constexpr qsizetype kLongLineBytes = 4096;
    void setPlaceholder(const QString &placeholder);
    // The caret as an offset into text(); setting it clears the selection.
    qsizetype caretPosition() const;
    void setCaretPosition(qsizetype offset);

    ChatInputTextView *textView() const { return m_view; }
    qreal lineHeight() const;
    qreal maxHeight() const { return std::min(m_maxHeight, m_heightLimit); }
    // A height the field never grows past whatever its lines (a share of
    // the window its owner allows); the text scrolls beyond it.
    void setHeightLimit(qreal limit);
    // The height of the text as laid out at the current width.
    qreal contentHeight() const;
    bool isScrollerShown() const;
    bool isPlaceholderShown() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void textEdited(const QString &text);

private:
    friend class ChatInputTextView;
    // A key command; returns whether it was consumed.
    bool handleKey(QKeyEvent *event);
    void onDocumentChanged();
    void wrapForLineLength(qsizetype longestLine);
    void scheduleScrollUpdate();
    void updateScrollState();
    void applyColours();

    ChatInputTextView *m_view;
    Clock &m_clock;
    QString m_text;
    qreal m_maxHeight = 200;
    qreal m_heightLimit = std::numeric_limits<qreal>::max();
    bool m_disabled = false;
    bool m_pendingScrollUpdate = false;
    bool m_settingText = false;
    bool m_normalizing = false;
    // The document range the last edit changed.
    int m_changeFrom = 0;
    int m_changeTo = 0;
    std::function<void()> m_onSubmit;
    std::function<void(const QString &)> m_onTextChange;
    std::function<void()> m_onEscape;
    std::function<bool()> m_onArrowUp;
    std::function<bool()> m_onArrowDown;
    std::function<bool()> m_onTab;
    std::function<bool(const QMimeData &)> m_onPaste;
    std::function<void(const QByteArray &, OversizedPaste)> m_onOversizedText;
};

} // namespace tandro::ui
