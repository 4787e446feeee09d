// The sheet in which a custom prompt is written or edited, with its scope; it never writes the store.
#pragma once

#include "store/UserContentEntities.h"
#include "ui/common/Symbols.h"
#include "ui/settings/ProjectSettingsWidgets.h"

#include <functional>
#include <optional>

namespace tandro::ui {

// The sheet in which a custom prompt is written (no prompt given) or edited.
// It copies the prompt's values once, hands the edited ones to onSave as
// typed and closes; it never writes the store. A new prompt written while no
// project is open can only be global: the scope switch is then on and
// disabled, and a line under the scope says why.
class PromptEditorSheet : public ProjectEditorSheet {
    Q_OBJECT
public:
    using SaveHandler = std::function<void(QString name, QString content, QString category, bool isGlobal)>;
    PromptEditorSheet(std::optional<PromptEntity> prompt, SaveHandler onSave, bool hasProject = true,
                      QWidget *parent = nullptr);

    static QString noProjectNote() { return QStringLiteral("Open a project to add a prompt only for it."); }

    ProjectEditorField *nameField() const { return m_name; }
    ProjectEditorField *categoryField() const { return m_category; }
    ProjectEditorTextArea *contentEditor() const { return m_content; }
    // Absent when editing: the scope changes on the card, not here.
    SettingsSwitch *scopeSwitch() const { return m_scopeSwitch; }
    TextLabel *noProjectNoteLabel() const { return m_noProjectNote; }
    bool isGlobal() const { return m_isGlobal; }

private:
    void updateState();
    void save();

    SaveHandler m_onSave;
    ProjectEditorField *m_name;
    ProjectEditorField *m_category;
    ProjectEditorTextArea *m_content;
    bool m_isGlobal = false;
    SettingsSwitch *m_scopeSwitch = nullptr;
    RoundedPanel *m_scopeRow = nullptr;
    SymbolView *m_scopeSymbol = nullptr;
    TextLabel *m_scopeTitle = nullptr;
    TextLabel *m_scopeDetail = nullptr;
    // Shown only without an open project.
    TextLabel *m_noProjectNote = nullptr;
};

} // namespace tandro::ui
