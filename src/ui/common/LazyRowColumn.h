// A scrolling column whose rows exist only near the view, so a hundred thousand rows scroll like a screenful.
#pragma once

#include <QMargins>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>

class QScrollArea;

// A column of rows inside a scroll area (as its widget, or anywhere inside
// it), of which only the rows within a screen of the visible part exist as
// widgets: a list of a hundred thousand rows opens and scrolls like a
// screenful. Rows are made by the builder when they come near the view and
// deleted once they are far from it.
//
//   auto *column = new LazyRowColumn(8, QMargins(8, 8, 8, 8), [&](int i) { return makeRow(items[i]); });
//   QScrollArea *scroll = transparentScrollArea(column);
//   column->reset(items.size());
//
// Every row is as tall as the first row at the column's width. With variable
// heights, a row that was built is as tall as it asks to be (measured when it
// is built and whenever its layout changes, say a preview opening under it),
// and the rows never built count the first row's height.
//
// A row dropped while it holds the keyboard focus hands it to the column
// itself (never along the Tab order, which would walk through every row):
// the row that takes the place of the one dropped by a change of the list
// gets it back.
namespace tandro::ui {

class LazyRowColumn final : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget *(int index)>;

    LazyRowColumn(int spacing, QMargins margins, Builder builder, QWidget *parent = nullptr);

    void setVariableHeights(bool variable) { m_variable = variable; }

    // Sets the number of rows; the rows that were built are made again. When
    // a row held the keyboard focus, the row at focusIndex takes it (by
    // default the one at the same index, the last when the list got shorter),
    // scrolled into view.
    void reset(int count, std::optional<int> focusIndex = std::nullopt);
    // Sets the number of rows keeping the rows built below it, for a list
    // that changed in place (the owner makes again what changed, by
    // rebuildRow). A focused row that goes hands the focus to the new last row.
    void setCount(int count);
    // Makes the row again if it is built (its item changed), keeping the
    // focus on it when it had it.
    void rebuildRow(int index);
    // The index of the built row that holds the keyboard focus, else -1.
    int focusedRow() const;
    // Scrolls the row (clamped to the list) into view and gives the keyboard
    // focus to it, or to its first control when the row takes none itself.
    void focusRow(int index);
    int count() const { return m_count; }
    // The rows that exist now, in order, once the column has been placed in
    // its scroll area.
    QList<QWidget *> builtRows();
    // The built row of an index; nullptr when it is not built.
    QWidget *builtRow(int index) const;
    // The indexes of the rows that exist now, in order.
    QList<int> builtIndexes() const;
    // How many rows the builder has made since the column was made.
    int rowsBuilt() const { return m_rowsBuilt; }
    // Scrolls the row into view (building it).
    void ensureRowVisible(int index);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QScrollArea *scrollArea() const;
    int rowWidth() const { return width() - m_margins.left() - m_margins.right(); }
    int rowHeight();
    int heightOf(int index) const;
    int rowTop(int index) const;
    int rowAt(int y) const;
    int extraHeight() const;
    int measure(QWidget *row) const;
    QWidget *build(int index);
    // Puts a new row's controls into the Tab order by its index.
    void placeInTabOrder(int index, QWidget *row);
    bool measureBuiltRows();
    void placeRows();
    void clearRows();
    // Hides the row and deletes it later; the focus it holds goes to the column.
    void retire(QWidget *row);

    int m_spacing;
    QMargins m_margins;
    Builder m_builder;
    bool m_variable = false;
    int m_count = 0;
    int m_rowHeight = -1; // measured from the first row built
    int m_measuredWidth = -1;
    std::map<int, QWidget *> m_rows;
    // With variable heights: the rows measured taller or shorter than the
    // first row, and their heights.
    std::map<int, int> m_heights;
    bool m_watching = false;
    bool m_placing = false;
    int m_rowsBuilt = 0;
};

} // namespace tandro::ui
