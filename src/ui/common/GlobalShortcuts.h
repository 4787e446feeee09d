// The names of the global keyboard shortcuts and their default key combinations.
#pragma once

#include <QKeySequence>

#include <array>

// The global keyboard shortcuts: each name is registered with the global
// shortcut facility together with its default key combination, which applies
// for as long as the user has recorded nothing under the name. Control stands
// for the command key here.
namespace tandro::ui {

struct GlobalShortcut {
    const char *name;
    QKeyCombination defaultKeys;
};

namespace GlobalShortcuts {
inline constexpr GlobalShortcut captureCode{"captureCode", QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_L)};
inline constexpr GlobalShortcut stopGeneration{"stopGeneration", QKeyCombination(Qt::ControlModifier, Qt::Key_Period)};
inline constexpr GlobalShortcut newChat{"newChat", QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_N)};
inline constexpr GlobalShortcut openSettings{"openSettings", QKeyCombination(Qt::ControlModifier, Qt::Key_Comma)};
inline constexpr GlobalShortcut openCommitDialog{"openCommitDialog", QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_G)};
inline constexpr GlobalShortcut openModelPicker{"openModelPicker", QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_M)};

inline constexpr std::array<GlobalShortcut, 6> all{captureCode,      stopGeneration,   newChat,
                                                   openSettings,     openCommitDialog, openModelPicker};
} // namespace GlobalShortcuts

} // namespace tandro::ui
