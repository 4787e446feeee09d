// What assistive technology reads of assistant prose: each paragraph whole, with offsets and selection.
#include "ui/chat/MarkdownTextView.h"

#include <QAccessibleWidget>
#include <QTextCursor>

// What assistive technology reads of assistant prose: the text as shown,
// each paragraph whole across the pieces it is held in, with offsets,
// selections and the cursor counted in that text.
namespace tandro::ui {

namespace {

// Lets screen readers read and drive a MarkdownTextView through Qt's accessibility interfaces. The
// view's constructor calls installAccessibility, which registers a factory that wraps such a view
// in this class. Offsets coming in pass through documentPosition before they reach a cursor, and
// cursor positions going out pass through shownOffset. The object holds no text or selection of
// its own: each call asks the view afresh, so answers follow the text as it streams.
class MarkdownTextAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit MarkdownTextAccessible(MarkdownTextView *view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The text interface is a second base with its own address inside the object, so the cast
        // must happen before the pointer becomes void; a bare this would point at the wrong base.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // The role given in the constructor is editable text, so this state is what tells a reader
        // that typing is not possible.
        state.readOnly = true;
        state.multiLine = true;
        state.selectableText = true;
        return state;
    }

    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Value)
            return view()->shownText();
        return QAccessibleWidget::text(type);
    }

    void selection(int index, int *start, int *end) const override
    {
        *start = *end = 0;
        const QTextCursor cursor = view()->textCursor();
        if (index != 0 || !cursor.hasSelection())
            return;
        *start = view()->shownOffset(cursor.selectionStart());
        *end = view()->shownOffset(cursor.selectionEnd());
    }
    int selectionCount() const override { return view()->textCursor().hasSelection() ? 1 : 0; }
    // A text cursor holds one selection, so adding one replaces whatever was selected.
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override
    {
        if (index != 0)
            return;
        // textCursor() returns a copy; the view changes only once it is handed back through
        // setTextCursor.
        QTextCursor cursor = view()->textCursor();
        cursor.clearSelection();
        view()->setTextCursor(cursor);
    }
    void setSelection(int index, int start, int end) override
    {
        if (index != 0)
            return;
        QTextCursor cursor = view()->textCursor();
        // The first call moves anchor and cursor together, the second leaves the anchor at start,
        // so the cursor ends up at end.
        cursor.setPosition(view()->documentPosition(start));
        cursor.setPosition(view()->documentPosition(end), QTextCursor::KeepAnchor);
        view()->setTextCursor(cursor);
    }

    int cursorPosition() const override { return view()->shownOffset(view()->textCursor().position()); }
    void setCursorPosition(int position) override
    {
        QTextCursor cursor = view()->textCursor();
        cursor.setPosition(view()->documentPosition(position));
        view()->setTextCursor(cursor);
    }

    QString text(int start, int end) const override
    {
        const QString shown = view()->shownText();
        // Start is clamped first because it is the lower bound for end: with 10 characters shown,
        // a request for 12 to 5 becomes 10 to 10 and gives an empty string.
        start = std::clamp(start, 0, int(shown.size()));
        end = std::clamp(end, start, int(shown.size()));
        return shown.sliced(start, end - start);
    }
    // The document's count includes its closing paragraph separator, so one less is the last
    // position a cursor can take.
    int characterCount() const override { return view()->shownOffset(view()->document()->characterCount() - 1); }

    QRect characterRect(int offset) const override
    {
        QTextCursor cursor(view()->document());
        cursor.setPosition(view()->documentPosition(offset));
        QRect rect = view()->cursorRect(cursor);
        cursor.movePosition(QTextCursor::NextCharacter);
        const QRect next = view()->cursorRect(cursor);
        // A cursor rectangle is only as wide as the caret, so it is stretched to the next
        // character: left edges at 40 and 48 give a right edge of 47. At a line's last character,
        // or at the end of the document, it keeps the caret's width.
        if (next.top() == rect.top() && next.left() > rect.left())
            rect.setRight(next.left() - 1);
        return QRect(view()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint local = view()->viewport()->mapFromGlobal(point);
        // cursorForPosition picks the nearest character even for a point outside, so such points
        // are turned away first.
        if (!view()->viewport()->rect().contains(local))
            return -1;
        return view()->shownOffset(view()->cursorForPosition(local).position());
    }
    void scrollToSubstring(int start, int) override
    {
        QTextCursor cursor(view()->document());
        cursor.setPosition(view()->documentPosition(start));
        // ensureCursorVisible follows the view's own cursor, so that cursor moves to start, which
        // also drops any selection.
        view()->setTextCursor(cursor);
        view()->ensureCursorVisible();
    }
    QString attributes(int offset, int *start, int *end) const override
    {
        *start = *end = offset;
        return {};
    }

private:
    MarkdownTextView *view() const { return static_cast<MarkdownTextView *>(widget()); }
};

QAccessibleInterface *markdownTextAccessible(const QString &, QObject *object)
{
    // Qt offers objects of other classes here too; null leaves them to other factories. Qt takes
    // ownership of the interface returned.
    if (auto *view = qobject_cast<MarkdownTextView *>(object))
        return new MarkdownTextAccessible(view);
    return nullptr;
}

} // namespace

void MarkdownTextView::installAccessibility()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&markdownTextAccessible);
}

} // namespace tandro::ui
