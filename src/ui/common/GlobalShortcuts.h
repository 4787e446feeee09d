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
inline constexpr GlobalShortcut captureCode{"captureCode", Qt::CTRL | Qt::SHIFT | Qt::Key_L};
inline constexpr GlobalShortcut stopGeneration{"stopGeneration", Qt::CTRL | Qt::Key_Period};
inline constexpr GlobalShortcut newChat{"newChat", Qt::CTRL | Qt::SHIFT | Qt::Key_N};
inline constexpr GlobalShortcut openSettings{"openSettings", Qt::CTRL | Qt::Key_Comma};
inline constexpr GlobalShortcut openCommitDialog{"openCommitDialog", Qt::CTRL | Qt::SHIFT | Qt::Key_G};
inline constexpr GlobalShortcut openModelPicker{"openModelPicker", Qt::CTRL | Qt::SHIFT | Qt::Key_M};

inline constexpr std::array<GlobalShortcut, 6> all{captureCode,      stopGeneration,   newChat,
                                                   openSettings,     openCommitDialog, openModelPicker};
} // namespace GlobalShortcuts

} // namespace tandro::ui
