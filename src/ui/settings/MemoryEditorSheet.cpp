// How the memory editor sheet fills its title, content and tags fields and hands them to its caller.
#include "ui/settings/MemoryEditorSheet.h"

#include "ui/models/ProjectSettingsFormat.h"

namespace tandro::ui {

// Builds the three input fields, fills them from a given memory or leaves them blank, and passes
// the typed values to the caller's handler on save. Edits to the title or the content run
// updateState, which switches the save button, and save relies on that button's state before it
// calls the handler and closes the sheet. Storing the values is left to the handler.
MemoryEditorSheet::MemoryEditorSheet(std::optional<MemoryEntity> memory, SaveHandler onSave, QWidget *parent)
    : ProjectEditorSheet(memory.has_value(), memory ? QStringLiteral("Edit Memory") : QStringLiteral("Add Memory"),
                         QStringLiteral("Store important context for your project"), QStringLiteral("Save Memory"),
                         QSize(580, 620), parent),
      m_onSave(std::move(onSave))
{
    m_title = new ProjectEditorField(QStringLiteral("e.g., Authentication System"), true);
    m_content =
        new ProjectEditorTextArea(QStringLiteral("Describe important details, patterns, or conventions..."), 180);
    m_tags = new ProjectEditorField(QStringLiteral("architecture, auth, api (comma separated)"), false);
    if (memory) {
        m_title->lineEdit()->setText(memory->title);
        m_content->editor()->setPlainText(memory->content);
        m_tags->lineEdit()->setText(joinMemoryTags(memory->tags()));
    }
    form()->addWidget(fieldSection(QStringLiteral("text.cursor"), QStringLiteral("Title"), m_title));
    form()->addWidget(fieldSection(QStringLiteral("doc.text"), QStringLiteral("Content"), m_content));
    form()->addWidget(fieldSection(QStringLiteral("tag.fill"), QStringLiteral("Tags (optional)"), m_tags));

    // Connected after the prefill, so filling the fields runs no update; the direct call below
    // sets the button's first state.
    connect(m_title->lineEdit(), &QLineEdit::textChanged, this, &MemoryEditorSheet::updateState);
    connect(m_content->editor(), &QPlainTextEdit::textChanged, this, &MemoryEditorSheet::updateState);
    connect(saveButton(), &QAbstractButton::clicked, this, &MemoryEditorSheet::save);
    updateState();
}

void MemoryEditorSheet::updateState()
{
    // Tags play no part here, so a memory can be saved without them.
    saveButton()->setEnabled(!m_title->text().isEmpty() && !m_content->text().isEmpty());
    saveButton()->update();
}

void MemoryEditorSheet::save()
{
    if (!saveButton()->isEnabled())
        return;
    // Calling an empty std::function would throw, so without a handler the sheet just closes.
    if (m_onSave)
        m_onSave(m_title->text(), m_content->text(), parseMemoryTags(m_tags->text()));
    accept();
}

} // namespace tandro::ui
