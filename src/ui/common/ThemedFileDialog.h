// Qt's own file dialog in the application's look, sized to the window it opens over.
#pragma once

#include <QFileDialog>

// Qt's own file dialog in the application's look, for where the desktop
// offers no dialog of its own: the theme's palette (it follows a change of
// appearance) and fonts, sized to the window it opens over so that its fields
// read at the window's width, with the places sidebar left out where that
// width is too narrow for it.
namespace tandro::ui {

// Below this width the dialog shows no sidebar.
inline constexpr int themedFileDialogSidebarWidth = 620;
// The places sidebar's width where it shows.
inline constexpr int themedFileDialogPlacesWidth = 170;
// The smallest size the dialog takes, however small its window.
inline constexpr QSize themedFileDialogMinimum{460, 380};
// The largest.
inline constexpr QSize themedFileDialogMaximum{960, 640};

// A non-native, window-modal dialog over parent's window that deletes
// itself when closed. Qt's settings file, which the dialog writes when it
// goes, is made the user's alone first.
QFileDialog *makeThemedFileDialog(QWidget *parent, const QString &title);

// The size the dialog takes over a window of the given size.
QSize themedFileDialogSize(QSize window);

// A line of guidance above the dialog's fields, across its width (plain
// text, wrapping).
void setThemedFileDialogNote(QFileDialog *dialog, const QString &text);

} // namespace tandro::ui
