// How the prompt editor sheet fills its fields and limits a new prompt to global without an open project.
#include "ui/settings/PromptEditorSheet.h"

#include "ui/common/Symbols.h"

namespace tandro::ui {

// Builds the sheet for both modes, taking the values from the prompt if there is one and from
// defaults otherwise. The order matters: fields are created and filled, the scope row is added for
// a new prompt, the signals are connected, and one updateState() brings everything in line. From
// then on each edit runs updateState(), which decides whether Save is enabled, and a click on Save
// runs save(), which hands the values to the handler and closes.
PromptEditorSheet::PromptEditorSheet(std::optional<PromptEntity> prompt, SaveHandler onSave, bool hasProject,
                                     QWidget *parent)
    : ProjectEditorSheet(prompt.has_value(), prompt ? QStringLiteral("Edit Prompt") : QStringLiteral("Add Custom Prompt"),
                         QStringLiteral("Create reusable AI instructions"), QStringLiteral("Save Prompt"),
                         QSize(620, 680), parent),
      m_onSave(std::move(onSave))
{
    m_name = new ProjectEditorField(QStringLiteral("e.g., Code Review, Unit Tests"), true);
    m_category = new ProjectEditorField(QStringLiteral("Development, Testing, Documentation..."), true);
    m_content = new ProjectEditorTextArea(
        QStringLiteral("Write the instructions for the AI...\n\nExample: Review this code for bugs and suggest "
                       "improvements following Swift best practices."),
        200);
    // The texts are set before updateState() is connected to them, so filling does not trigger it.
    // The fields' own border updates are already connected and do run.
    m_name->lineEdit()->setText(prompt ? prompt->name : QString());
    // A new prompt starts with a category, so only the name and the content keep Save disabled at
    // first.
    m_category->lineEdit()->setText(prompt ? prompt->category : QStringLiteral("General"));
    m_content->editor()->setPlainText(prompt ? prompt->content : QString());
    // Without a project the only scope a new prompt can have is global.
    m_isGlobal = prompt ? prompt->isGlobal : !hasProject;

    form()->addWidget(fieldSection(QStringLiteral("text.cursor"), QStringLiteral("Name"), m_name));
    form()->addWidget(fieldSection(QStringLiteral("folder.fill"), QStringLiteral("Category"), m_category));
    form()->addWidget(fieldSection(QStringLiteral("doc.text"), QStringLiteral("Prompt Content"), m_content));

    // When editing, the scope pointers stay null and m_isGlobal keeps the prompt's value, which
    // save() hands back unchanged.
    if (!prompt) {
        m_scopeRow = new RoundedPanel(SystemColors::clear, 10);
        auto *row = hstack(12, padding(14));
        // The empty symbol, the orange and the empty texts below are only starting values;
        // updateState() sets the real ones at the end of the constructor.
        m_scopeSymbol = new SymbolView(QString(), 20, SystemColors::orange);
        m_scopeSymbol->setFrame(QSize(32, 32));
        row->addWidget(m_scopeSymbol);
        auto *texts = vstack(4);
        m_scopeTitle = new TextLabel({}, projectFont(TextStyle::callout, QFont::DemiBold), ProjectColors::primaryText);
        m_scopeDetail = new TextLabel({}, projectFont(TextStyle::caption), ProjectColors::secondaryText);
        texts->addWidget(m_scopeTitle);
        texts->addWidget(m_scopeDetail);
        if (!hasProject) {
            m_noProjectNote = new TextLabel(noProjectNote(), projectFont(TextStyle::caption), ProjectColors::secondaryText);
            texts->addWidget(m_noProjectNote);
        }
        row->addLayout(texts, 1);
        m_scopeSwitch = new SettingsSwitch(ProjectColors::accent);
        m_scopeSwitch->setCheckable(true);
        // The state is set before toggled is connected, so it does not count as a user's change.
        // With a project the switch starts off, without one it starts on and is disabled below.
        m_scopeSwitch->setChecked(m_isGlobal);
        m_scopeSwitch->setAccessibleName(QStringLiteral("Global Prompt"));
        m_scopeSwitch->setEnabled(hasProject);
        row->addWidget(m_scopeSwitch);
        m_scopeRow->setLayout(row);
        form()->addWidget(m_scopeRow);
        connect(m_scopeSwitch, &QAbstractButton::toggled, this, [this](bool on) {
            m_isGlobal = on;
            updateState();
        });
    }

    connect(m_name->lineEdit(), &QLineEdit::textChanged, this, &PromptEditorSheet::updateState);
    connect(m_category->lineEdit(), &QLineEdit::textChanged, this, &PromptEditorSheet::updateState);
    connect(m_content->editor(), &QPlainTextEdit::textChanged, this, &PromptEditorSheet::updateState);
    connect(saveButton(), &QAbstractButton::clicked, this, &PromptEditorSheet::save);
    updateState();
}

void PromptEditorSheet::updateState()
{
    // Nothing is trimmed, so a single space counts as filled in. A new prompt with the name
    // "Review" and no content still has Save disabled.
    saveButton()->setEnabled(!m_name->text().isEmpty() && !m_content->text().isEmpty() &&
                             !m_category->text().isEmpty());
    // The button picks accent or gray from isEnabled() while painting, so it is asked to repaint
    // after the state is set.
    saveButton()->update();
    if (!m_scopeRow)
        return;
    // One colour ties the row together: 5 % for the fill, 20 % for the outline and full strength
    // for the symbol.
    const DynamicColor color = m_isGlobal ? SystemColors::blue : SystemColors::orange;
    m_scopeRow->setFill(color.opacity(0.05));
    m_scopeRow->setStroke(color.opacity(0.2), 1);
    m_scopeSymbol->setSymbol(m_isGlobal ? QStringLiteral("globe") : QStringLiteral("folder.badge.person.crop"));
    m_scopeSymbol->setColor(color);
    m_scopeTitle->setText(m_isGlobal ? QStringLiteral("Global Prompt") : QStringLiteral("Project Prompt"));
    m_scopeDetail->setText(m_isGlobal ? QStringLiteral("Available across all projects")
                                      : QStringLiteral("Only for current project"));
}

void PromptEditorSheet::save()
{
    // Repeats the button's condition through its state, so the handler is not given an empty text
    // whichever way this method is reached.
    if (!saveButton()->isEnabled())
        return;
    // Calling an empty std::function would throw, so without a handler the sheet just closes. The
    // handler runs before accept(), while the sheet is still open.
    if (m_onSave)
        m_onSave(m_name->text(), m_content->text(), m_category->text(), m_isGlobal);
    // accept() does not pass through reject(), so saving closes the sheet without the question
    // about unsaved text.
    accept();
}

} // namespace tandro::ui
