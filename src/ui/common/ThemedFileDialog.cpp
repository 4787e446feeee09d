// How the themed file dialog is sized, keeps Qt's settings file private and hands the keyboard back.
#include "ui/common/ThemedFileDialog.h"

#include "base/AppPaths.h"
#include "ui/common/Theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QSplitter>
#include <QTreeView>
#include <QWindow>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSettings>

#include <algorithm>

namespace tandro::ui {

QSize themedFileDialogSize(QSize window)
{
    return {std::clamp(window.width(), themedFileDialogMinimum.width(), themedFileDialogMaximum.width()),
            std::clamp(window.height(), themedFileDialogMinimum.height(), themedFileDialogMaximum.height())};
}

QFileDialog *makeThemedFileDialog(QWidget *parent, const QString &title)
{
    // Qt's dialog keeps its last folder and view in Qt's own settings file,
    // written when it closes with the process's umask unless it exists.
    appPaths::makeSettingsFilePrivate(QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName());
    auto *dialog = new QFileDialog(parent, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setWindowModality(Qt::WindowModal);
    setScaledFont(dialog, ThemeFonts::body);
    // Closed, the dialog hands the keyboard back to the window it came from,
    // where the work goes on: a window manager need not give it back. The
    // focus may also have come back already while the dialog still blocked
    // the window: Qt then holds the window as focused but its widgets were
    // never activated, and no window manager sends that focus again.
    if (parent) {
        const QPointer<QWidget> owner = parent->window();
        QObject::connect(
            dialog, &QDialog::finished, owner,
            [owner] {
                if (!owner || !owner->isVisible() || owner->isActiveWindow())
                    return;
                if (owner->windowHandle() && QGuiApplication::focusWindow() == owner->windowHandle())
                    QApplication::setActiveWindow(owner);
                else
                    owner->activateWindow();
            },
            Qt::QueuedConnection);
    }

    const QSize size = themedFileDialogSize(parent ? parent->window()->size() : themedFileDialogMinimum);
    dialog->resize(size);
    dialog->setMinimumSize(themedFileDialogMinimum);
    if (size.width() < themedFileDialogSidebarWidth) {
        if (auto *sidebar = dialog->findChild<QWidget *>(QStringLiteral("sidebar")))
            sidebar->hide();
        dialog->setViewMode(QFileDialog::List);
    } else {
        dialog->setViewMode(QFileDialog::Detail);
        if (auto *splitter = dialog->findChild<QSplitter *>(QStringLiteral("splitter")))
            splitter->setSizes({themedFileDialogPlacesWidth, size.width() - themedFileDialogPlacesWidth});
        // Names take the room; size, kind and date as wide as they read.
        if (auto *details = dialog->findChild<QTreeView *>(QStringLiteral("treeView"))) {
            details->header()->setStretchLastSection(false);
            details->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
            details->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        }
    }
    // Qt's dialog names its directory field by the label before it, but
    // not its two pickers: a screen reader would hear only their values.
    for (const auto &[name, label] : {std::pair{"lookInCombo", "Look in"}, std::pair{"fileTypeCombo", "Files of type"}})
        if (auto *box = dialog->findChild<QComboBox *>(QLatin1String(name)))
            box->setAccessibleName(QLatin1String(label));
    // Field texts in the theme's body font; the views' rows too.
    for (QWidget *child : dialog->findChildren<QWidget *>())
        if (qobject_cast<QLineEdit *>(child) || qobject_cast<QAbstractItemView *>(child) || qobject_cast<QLabel *>(child))
            setScaledFont(child, ThemeFonts::body);
    return dialog;
}

void setThemedFileDialogNote(QFileDialog *dialog, const QString &text)
{
    auto *grid = qobject_cast<QGridLayout *>(dialog->layout());
    if (!grid)
        return;
    // Every row moves down one; the note takes the first, across the dialog.
    struct Placed {
        int row, column, rowSpan, columnSpan;
    };
    QList<Placed> places;
    for (int i = 0; i < grid->count(); ++i) {
        Placed place{};
        grid->getItemPosition(i, &place.row, &place.column, &place.rowSpan, &place.columnSpan);
        places.append(place);
    }
    QList<QLayoutItem *> items;
    while (grid->count() > 0)
        items.append(grid->takeAt(0));
    for (qsizetype i = 0; i < items.size(); ++i)
        grid->addItem(items[i], places[i].row + 1, places[i].column, places[i].rowSpan, places[i].columnSpan);
    auto *note = new QLabel(text);
    note->setObjectName(QStringLiteral("themedFileDialogNote"));
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    setScaledFont(note, ThemeFonts::body);
    grid->addWidget(note, 0, 0, 1, grid->columnCount());
}

} // namespace tandro::ui
