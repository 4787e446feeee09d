// Base of views that paint many rows of text: mouse selection, copy and a cache of laid-out rows.
#pragma once

#include <QTextLayout>
#include <QWidget>

#include <memory>
#include <optional>

// Base of views that paint many rows of text themselves (code and diff
// snippets): mouse selection across rows, copy with the keyboard or the
// context menu, and a cache of laid-out rows.
namespace tandro::ui {

class SelectableRows : public QWidget {
    Q_OBJECT
public:
    explicit SelectableRows(QWidget *parent = nullptr);

    struct Position {
        int row = 0;
        int offset = 0; // UTF-16 offset in the row's text
        friend auto operator<=>(const Position &, const Position &) = default;
    };

    bool hasSelection() const { return m_anchor && m_cursor && *m_anchor != *m_cursor; }
    // What a copy of the selection gives (copiedText of each row's part).
    QString selectedText() const;
    // Every row's text, one line each, or going on the line of the row
    // before where rowContinuesLine says so (what assistive technology reads).
    QString allText() const;
    void selectAll();
    void clearSelection();
    void copySelection() const;
    // Selects from `from` to `to` (test and keyboard use).
    void select(Position from, Position to);

protected:
    virtual int rowCount() const = 0;
    virtual QString rowText(int row) const = 0;
    // The row nearest to y (widget coordinates); -1 when there are no rows.
    virtual int rowAt(qreal y) const = 0;
    // Top-left of the row's text layout in widget coordinates.
    virtual QPointF rowOrigin(int row) const = 0;
    // A new layout of the row, laid out with its lines relative to rowOrigin().
    virtual std::unique_ptr<QTextLayout> makeRowLayout(int row) const = 0;
    // Whether the row goes on the line of the row before it (one line held
    // in pieces): read and copied without a line feed between them.
    virtual bool rowContinuesLine(int row) const
    {
        Q_UNUSED(row);
        return false;
    }
    // The text [start, end) of a row's shown text stands for, as copied: by
    // default that text itself (a view that shows characters by name gives
    // back the characters).
    virtual QString copiedText(int row, int start, int end) const { return rowText(row).mid(start, end - start); }

    // The cached layout of a row (made on first use); a view that keeps its
    // layouts itself hands out its own.
    virtual QTextLayout *rowLayout(int row) const;
    // The text position under a point (widget coordinates).
    virtual std::optional<Position> positionAt(QPointF point) const;
    void invalidateRowLayouts();
    // Drops the cached layouts of the rows from `row` on.
    void invalidateRowLayoutsFrom(int row);
    // The selected part of a row as a format range for QTextLayout::draw.
    QList<QTextLayout::FormatRange> selectionFormats(int row) const;

    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    std::pair<Position, Position> orderedSelection() const;

    std::optional<Position> m_anchor;
    std::optional<Position> m_cursor;
    mutable QHash<int, std::shared_ptr<QTextLayout>> m_layouts;
};

} // namespace tandro::ui
