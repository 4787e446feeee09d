// The sheet in which a project memory is written or edited, tags typed as one comma-separated text.
#pragma once

#include "store/UserContentEntities.h"
#include "ui/settings/ProjectSettingsWidgets.h"

#include <QStringList>

#include <functional>
#include <optional>

namespace tandro::ui {

// The sheet in which a project memory is written (no memory given) or
// edited; the tags are typed as one comma-separated text. It hands the
// values to onSave and closes; it never writes the store.
class MemoryEditorSheet : public ProjectEditorSheet {
    Q_OBJECT
public:
    using SaveHandler = std::function<void(QString title, QString content, QStringList tags)>;
    MemoryEditorSheet(std::optional<MemoryEntity> memory, SaveHandler onSave, QWidget *parent = nullptr);

    ProjectEditorField *titleField() const { return m_title; }
    ProjectEditorTextArea *contentEditor() const { return m_content; }
    ProjectEditorField *tagsField() const { return m_tags; }

private:
    void updateState();
    void save();

    SaveHandler m_onSave;
    ProjectEditorField *m_title;
    ProjectEditorTextArea *m_content;
    ProjectEditorField *m_tags;
};

} // namespace tandro::ui
