#pragma once

#include <QMargins>
#include <QWidget>

#include <functional>
#include <map>

class QScrollArea;

// A column of rows of one height, set as a scroll area's widget, of which only
// the rows within a screen of the visible part exist as widgets: a list of
// twenty thousand rows opens and scrolls like a screenful, and setting a new
// count makes only the rows in view again. Rows are made by the builder when
// they come near the view and deleted once they are far from it.
//
//   auto *column = new LazyRowColumn(8, QMargins(8, 8, 8, 8), [&](int i) { return makeRow(items[i]); });
//   QScrollArea *scroll = transparentScrollArea(column);
//   column->reset(items.size());
//
// The row height is the first row's height for the column's width.
namespace tandro::ui {

class LazyRowColumn final : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget *(int index)>;

    LazyRowColumn(int spacing, QMargins margins, Builder builder, QWidget *parent = nullptr);

    // Sets the number of rows; the rows that were built are made again.
    void reset(int count);
    int count() const { return m_count; }
    // The rows that exist now, in order, once the column has been placed in
    // its scroll area.
    QList<QWidget *> builtRows();
    // Scrolls the row into view (building it).
    void ensureRowVisible(int index);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QScrollArea *scrollArea() const;
    int rowHeight();
    int rowTop(int index) const { return m_margins.top() + index * (m_rowHeight + m_spacing); }
    void placeRows();
    void clearRows();

    int m_spacing;
    QMargins m_margins;
    Builder m_builder;
    int m_count = 0;
    int m_rowHeight = -1; // measured from the first row built
    int m_measuredWidth = -1;
    std::map<int, QWidget *> m_rows;
    bool m_watching = false;
};

} // namespace tandro::ui
