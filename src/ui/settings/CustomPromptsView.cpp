// How the custom prompts page builds its cards, toggles, error banner and editor sheets.
#include "ui/settings/CustomPromptsView.h"

#include "base/Async.h"
#include "base/Text.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/settings/PromptEditorSheet.h"

#include <QGridLayout>

namespace tandro::ui {

namespace {

// Builds the custom prompts page once, then redraws its list and banner from what the view model
// holds. Clicks and typing go to the view model, and its change signals lead back to refresh() or
// refreshBanner(), so a card never repaints itself. Duplicate, delete and the two footer switches
// start asynchronous work through spawn and don't wait for it. Adding and editing go through
// m_sheets, which calls buildSheet() for the sheet; the save handler made there sends the result
// back to the view model.
TextLabel *promptsLabel(const QString &text, FontSpec font, DynamicColor color, bool wrap = false)
{
    auto *label = new TextLabel(text, font, color);
    label->setWordWrap(wrap);
    return label;
}

// A small rounded toggle on a card's footer.
SettingsContentButton *promptFooterToggle(const QString &symbol, DynamicColor symbolColor, const QString &text,
                                          DynamicColor textColor, DynamicColor fill, DynamicColor outline)
{
    // The button keeps no on or off state: the caller picks symbol, colours and text for the state
    // to show, and another state takes another button. The accessible name is set by hand because
    // the visible text sits in a child label, not in the button's own text.
    auto *button = new SettingsContentButton;
    button->setBackground(fill, 6);
    button->setBorder(outline, 1);
    auto *row = hstack(6, padding(10, 6));
    row->addWidget(new SymbolView(symbol, 13, symbolColor));
    row->addWidget(promptsLabel(text, projectFont(12, QFont::DemiBold), textColor));
    button->setLayout(row);
    button->setAccessibleName(text);
    return button;
}

} // namespace

// The widgets come first, then the connections, then the first refresh. The lambda given to
// m_sheets is stored for later, so it may name buildSheet() although the page isn't built yet.
CustomPromptsView::CustomPromptsView(std::unique_ptr<CustomPromptsViewModel> viewModel, QWidget *parent)
    : QWidget(parent),
      m_viewModel(std::move(viewModel)),
      m_sheets(this, [this](std::optional<PromptEntity> prompt) { return buildSheet(std::move(prompt)); })
{
    setAccessibleName(QStringLiteral("Custom Prompts"));
    auto *column = vstack(20);
    column->addWidget(promptsLabel(QStringLiteral("Create reusable prompt templates. Active prompts are "
                                                  "automatically included in the AI context."),
                                   projectFont(TextStyle::callout), ProjectColors::secondaryText, true));

    auto *searchRow = hstack(8);
    m_search = new ProjectSearchField(QStringLiteral("Search prompts..."));
    searchRow->addWidget(m_search, 1);
    m_add = projectAccentButton(QStringLiteral("plus"), QStringLiteral("Add Prompt"));
    searchRow->addWidget(m_add);
    column->addLayout(searchRow);

    // The view model's failures, until dismissed or the next load.
    m_banner = new RoundedPanel(SystemColors::red.opacity(0.08), 8);
    m_banner->setStroke(SystemColors::red.opacity(0.3), 1);
    auto *bannerRow = hstack(8, padding(12, 8));
    bannerRow->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 13, SystemColors::red));
    m_bannerText = promptsLabel({}, projectFont(TextStyle::callout), ProjectColors::primaryText, true);
    bannerRow->addWidget(m_bannerText, 1);
    auto *dismiss = new SettingsContentButton;
    auto *dismissRow = hstack(0);
    dismissRow->addWidget(new SymbolView(QStringLiteral("xmark.circle.fill"), 14, ProjectColors::secondaryText));
    dismiss->setLayout(dismissRow);
    dismiss->setAccessibleName(QStringLiteral("Dismiss"));
    bannerRow->addWidget(dismiss);
    m_banner->setLayout(bannerRow);
    column->addWidget(m_banner);

    // Stays empty here and is filled by refresh(), which therefore must not run before this line.
    // Its stretch of 1 gives the list the height that the fixed rows above leave over.
    m_listArea = vstack(0);
    column->addLayout(m_listArea, 1);
    setLayout(column);

    connect(dismiss, &QAbstractButton::clicked, this, [this] { m_viewModel->clearErrorMessage(); });
    connect(m_search, &ProjectSearchField::textChanged, this,
            [this](const QString &text) { m_viewModel->setSearchText(text); });
    connect(m_add, &QAbstractButton::clicked, this, [this] { setShowAddPrompt(true); });
    CustomPromptsViewModel *vm = m_viewModel.get();
    connect(vm, &CustomPromptsViewModel::promptsChanged, this, &CustomPromptsView::refresh);
    // Typed text reaches the view model through the connection above, and this one writes the view
    // model's text back, so a search text set from elsewhere shows in the field too. The list is
    // rebuilt here as well, because the filter follows the search text.
    connect(vm, &CustomPromptsViewModel::searchTextChanged, this, [this] {
        m_search->setText(m_viewModel->searchText());
        refresh();
    });
    connect(vm, &CustomPromptsViewModel::errorMessageChanged, this, &CustomPromptsView::refreshBanner);
    // The signals report only later changes, so the state the view model already has must be drawn
    // once by hand.
    refresh();
    refreshBanner();
}

// Members go in reverse order of declaration, so m_sheets is destroyed before m_viewModel. The
// child widgets go later still, in the QWidget base, when the view model no longer exists; their
// destructors must not reach for it.
CustomPromptsView::~CustomPromptsView() = default;

void CustomPromptsView::refreshBanner()
{
    // No message empties the label and hides the banner. A message that is present but empty would
    // still show the banner, since only has_value() counts.
    const std::optional<QString> &message = m_viewModel->errorMessage();
    m_bannerText->setText(message.value_or(QString()));
    m_banner->setVisible(message.has_value());
}

// Rebuilds the whole list instead of updating single cards. A pointer taken earlier from card() or
// cards() doesn't stand for a current card after this, so look it up again by id.
void CustomPromptsView::refresh()
{
    clearProjectLayout(m_listArea);
    const QList<PromptEntity> &prompts = m_viewModel->filteredPrompts();
    // The list is already filtered, so it's empty both when there are no prompts and when none
    // matches the search; buildEmptyState() tells the two apart.
    if (prompts.isEmpty()) {
        m_listContent = buildEmptyState();
    } else {
        m_listContent = new QWidget;
        auto *grid = new QGridLayout;
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(16);
        grid->setVerticalSpacing(16);
        // Equal stretches give both columns the same share of the width, also when a single card
        // leaves the second column empty.
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 1);
        // Fills the grid row by row: prompt 0 goes to row 0, column 0, prompt 1 to row 0, column
        // 1, and prompt 4 to row 2, column 0.
        for (qsizetype i = 0; i < prompts.size(); ++i)
            grid->addWidget(buildCard(prompts[i]), int(i / 2), int(i % 2));
        m_listContent->setLayout(grid);
    }
    m_listArea->addWidget(m_listContent);
    // Takes up the spare height below, so a short list stays at the top of the page.
    m_listArea->addStretch(1);
}

QWidget *CustomPromptsView::buildEmptyState()
{
    // Any search text counts as searching, even when there are no prompts at all. The hint about
    // creating prompts is then left out.
    const bool searching = !m_viewModel->searchText().isEmpty();
    auto *empty = new QWidget;
    // emptyStateTexts() recognises the empty state by this object name; change both together.
    empty->setObjectName(QStringLiteral("emptyState"));
    auto *column = vstack(16, QMargins(0, 40, 0, 40));
    column->addWidget(new SymbolView(QStringLiteral("text.bubble"), 48, SystemColors::secondary.opacity(0.5)), 0,
                      Qt::AlignHCenter);
    auto *title = promptsLabel(searching ? QStringLiteral("No prompts found") : QStringLiteral("No custom prompts yet"),
                               projectFont(TextStyle::title3, QFont::DemiBold), ProjectColors::secondaryText, true);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    if (!searching) {
        auto *hint = promptsLabel(QStringLiteral("Create prompts to speed up your workflow"),
                                  projectFont(TextStyle::callout), ProjectColors::secondaryText, true);
        hint->setAlignment(Qt::AlignHCenter);
        column->addWidget(hint);
    }
    empty->setLayout(column);
    return empty;
}

// Returns the symbol names first and the label texts after them, whatever their place on the page.
// While the grid is shown the list is empty.
QStringList CustomPromptsView::emptyStateTexts() const
{
    QStringList texts;
    if (auto *empty = m_listContent && m_listContent->objectName() == QLatin1String("emptyState") ? m_listContent
                                                                                                   : nullptr) {
        for (auto *symbol : empty->findChildren<SymbolView *>())
            texts.append(symbol->symbol());
        for (auto *label : empty->findChildren<TextLabel *>())
            texts.append(label->text());
    }
    return texts;
}

QList<QWidget *> CustomPromptsView::cards() const
{
    QList<QWidget *> found;
    // Only direct children of the list content are looked at, and only those carrying the promptId
    // set by buildCard() count. The empty state has none, so it yields an empty list.
    if (m_listContent)
        for (QWidget *child : m_listContent->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (child->property("promptId").isValid())
                found.append(child);
    return found;
}

// Returns null for a prompt that the current search filters out, since only drawn cards are
// searched.
QWidget *CustomPromptsView::card(const QUuid &id) const
{
    for (QWidget *candidate : cards())
        if (candidate->property("promptId").toUuid() == id)
            return candidate;
    return nullptr;
}

QWidget *CustomPromptsView::buildCard(const PromptEntity &prompt)
{
    auto *card = new RoundedPanel(ProjectColors::cardBackground, 12);
    card->setStroke(ProjectColors::cardBorder, 1);
    // One fixed height keeps the rows even: the preview is cut at three lines, and the stretch
    // after it pushes the footer to the bottom.
    setScaledFixedHeight(card, 240);
    // An explicit minimum replaces the one the card's layout would ask for, so wide content can't
    // push a column beyond its half.
    card->setMinimumWidth(10);
    card->setProperty("promptId", prompt.id);
    card->setAccessibleName(prompt.name);
    auto *column = vstack(0);

    // Header.
    auto *header = hstack(12, QMargins(20, 18, 20, 14));
    auto *icon = new ProjectCapsule(prompt.isActive ? ProjectColors::accent.opacity(0.12)
                                                    : SystemColors::secondary.opacity(0.08));
    setScaledFixedSize(icon, {44, 44});
    auto *iconLayout = hstack(0);
    iconLayout->addWidget(new SymbolView(QStringLiteral("sparkles"), 18,
                                         prompt.isActive ? ProjectColors::accent : SystemColors::secondary.opacity(0.6)),
                          0, Qt::AlignCenter);
    icon->setLayout(iconLayout);
    header->addWidget(icon, 0, Qt::AlignTop);
    auto *titles = vstack(4);
    auto *name = promptsLabel(prompt.name, projectFont(16, QFont::Bold), ProjectColors::primaryText);
    name->setMaxLines(1);
    // The label's width hint is ignored, so a long name takes the room there is instead of
    // widening the card.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titles->addWidget(name);
    auto *badge = new ProjectCapsule(ProjectColors::accent.opacity(0.12));
    auto *badgeRow = hstack(4, padding(8, 3));
    badgeRow->addWidget(new SymbolView(QStringLiteral("folder.fill"), 9, ProjectColors::accent));
    badgeRow->addWidget(promptsLabel(prompt.category.toUpper(), projectFont(10, QFont::DemiBold), ProjectColors::accentText));
    badge->setLayout(badgeRow);
    titles->addWidget(badge, 0, Qt::AlignLeft);
    header->addLayout(titles, 1);
    // The actions outlive this call, and prompt refers to an entry of the view model's list. They
    // therefore hold copies, the id or the whole prompt, and a QPointer that turns null if the
    // page is destroyed first.
    const QUuid id = prompt.id;
    QPointer<CustomPromptsView> self(this);
    header->addWidget(projectMenuButton({
                          {QStringLiteral("Edit"), QStringLiteral("pencil"), false,
                           [self, prompt] {
                               if (self)
                                   self->setEditingPrompt(prompt);
                           }},
                          {QStringLiteral("Duplicate"), QStringLiteral("doc.on.doc"), false,
                           [self, prompt] {
                               if (self)
                                   spawn(self->m_viewModel->duplicatePrompt(prompt), QStringLiteral("duplicate prompt"));
                           }},
                          {{}, {}, false, {}},
                          {QStringLiteral("Delete"), QStringLiteral("trash"), true,
                           [self, id] {
                               if (self)
                                   spawn(self->m_viewModel->deletePrompt(id), QStringLiteral("delete prompt"));
                           }},
                      }),
                      0, Qt::AlignTop);
    column->addLayout(header);
    column->addWidget(settingsRule(ProjectColors::fieldBorder, 20));

    // Content preview.
    auto *content = vstack(8, QMargins(20, 14, 20, 14));
    content->addWidget(promptsLabel(QStringLiteral("PROMPT CONTENT"), projectFont(9, QFont::Bold),
                                    SystemColors::secondary.opacity(0.7)));
    auto *preview = promptsLabel(prompt.content, projectFont(13), ProjectColors::secondaryText, true);
    preview->setMaxLines(3);
    content->addWidget(preview);
    column->addLayout(content);
    column->addStretch(1);
    column->addWidget(settingsRule(ProjectColors::fieldBorder, 20));

    // Footer.
    auto *footer = hstack(8, QMargins(20, 14, 20, 14));
    // The look is fixed from prompt.isActive when the card is built. A click only starts
    // toggleActive(); the new look appears when refresh() builds the card again.
    auto *active = promptFooterToggle(
        prompt.isActive ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
        prompt.isActive ? ProjectColors::accent : SystemColors::secondary.opacity(0.6), QStringLiteral("Active"),
        prompt.isActive ? SystemColors::primary : SystemColors::secondary,
        prompt.isActive ? ProjectColors::accent.opacity(0.12) : ProjectColors::subtleFill,
        prompt.isActive ? ProjectColors::accent.opacity(0.3) : SystemColors::clear);
    active->setObjectName(QStringLiteral("activeToggle"));
    active->setProperty("on", prompt.isActive);
    connect(active, &QAbstractButton::clicked, this,
            [this, id] { spawn(m_viewModel->toggleActive(id), QStringLiteral("toggle prompt")); });
    footer->addWidget(active);
    // One colour drives the whole switch: full for symbol and text, 0.12 opacity for the fill and
    // 0.3 for the outline.
    const DynamicColor scopeColor = prompt.isGlobal ? SystemColors::blue : SystemColors::orange;
    auto *scope = promptFooterToggle(
        prompt.isGlobal ? QStringLiteral("globe") : QStringLiteral("folder.badge.person.crop"), scopeColor,
        prompt.isGlobal ? QStringLiteral("Global") : QStringLiteral("Project"), scopeColor, scopeColor.opacity(0.12),
        scopeColor.opacity(0.3));
    scope->setObjectName(QStringLiteral("scopeToggle"));
    connect(scope, &QAbstractButton::clicked, this,
            [this, id] { spawn(m_viewModel->toggleScope(id), QStringLiteral("prompt scope")); });
    footer->addWidget(scope);
    footer->addStretch(1);
    footer->addWidget(new SymbolView(QStringLiteral("text.alignleft"), 10, ProjectColors::tertiaryText));
    // Counts graphemes, not UTF-16 units as QString::size() would, so a letter followed by a
    // combining accent adds 1, not 2.
    auto *size = promptsLabel(QString::number(text::graphemeCount(prompt.content)), projectFont(11, QFont::Medium),
                              ProjectColors::tertiaryText);
    size->setObjectName(QStringLiteral("sizeFigure"));
    footer->addWidget(size);
    column->addLayout(footer);
    card->setLayout(column);
    return card;
}

// This setter and the next only forward: m_sheets holds the state that showAddPrompt() and
// editingPrompt() read back.
void CustomPromptsView::setShowAddPrompt(bool show) { m_sheets.setShowAdd(show); }

void CustomPromptsView::setEditingPrompt(std::optional<PromptEntity> prompt) { m_sheets.setEditing(std::move(prompt)); }

// A prompt makes an edit sheet that saves through updatePrompt(); none makes a new-prompt sheet
// that saves through createPrompt(), which does take the scope. The id is copied out early because
// the prompt itself is moved into the sheet at the end.
PromptEditorSheet *CustomPromptsView::buildSheet(std::optional<PromptEntity> prompt)
{
    QPointer<CustomPromptsView> self(this);
    PromptEditorSheet::SaveHandler onSave;
    if (prompt) {
        const QUuid id = prompt->id;
        // The scope the sheet hands back is not passed on: editing never
        // moves a prompt between global and project.
        onSave = [self, id](QString name, QString content, QString category, bool) {
            if (self)
                spawn(self->m_viewModel->updatePrompt(id, name, content, category), QStringLiteral("update prompt"));
        };
    } else {
        onSave = [self](QString name, QString content, QString category, bool isGlobal) {
            if (self)
                spawn(self->m_viewModel->createPrompt(name, content, category, isGlobal),
                      QStringLiteral("create prompt"));
        };
    }
    // Read once, when the sheet is built; a project opened or closed later doesn't change the
    // value this sheet was given.
    const bool hasProject = m_viewModel->currentProjectPath().has_value();
    return new PromptEditorSheet(std::move(prompt), std::move(onSave), hasProject, this);
}

} // namespace tandro::ui
