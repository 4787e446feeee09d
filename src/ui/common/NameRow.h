// A row of controls beside names that, short of room, shrinks the names and drops optional marks first.
#pragma once

#include <QHBoxLayout>
#include <QSet>

// A horizontal row of controls beside names (a bar's project, model or
// file name): while the row has room it is a plain QHBoxLayout; short of
// room, the names give up their width first, down to a few words each
// (readableNameWidth, the longest giving most); then the marks that may
// vanish (a "Committed" mark beside the project) shrink and, cut to
// nothing, leave the row; then the names are cut down to their minimum (an
// ellipsis); the other items last. So a long name never pushes a control
// out, and short words ("Auto-Apply") stay whole as long as any name can
// give way. The row's minimum leaves out the marks that may vanish.
//
//   auto *row = new NameRow;
//   row->addWidget(projectButton, 1, Qt::AlignLeft | Qt::AlignVCenter);
//   row->givesWayFirst(projectButton);
//   row->addWidget(commitMark);
//   row->mayVanish(commitMark);
namespace tandro::ui {

class NameRow final : public QHBoxLayout {
    Q_OBJECT
public:
    // How much of a name shows before the marks give way (for the default
    // font; it grows with the type scale).
    static constexpr int readableNameWidth = 80;

    explicit NameRow(int spacing = 0, QMargins margins = {});

    // An item (added already or later) that shrinks before the others.
    void givesWayFirst(QWidget *name) { m_names.insert(name); }
    // An item that leaves the row when even the names and the others at
    // their minimums do not fit.
    void mayVanish(QWidget *mark) { m_marks.insert(mark); }

    void setGeometry(const QRect &rect) override;
    QSize minimumSize() const override;

private:
    QSet<const QWidget *> m_names;
    QSet<const QWidget *> m_marks;
};

} // namespace tandro::ui
