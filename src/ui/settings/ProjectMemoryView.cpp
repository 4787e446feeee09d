// How the memory page builds its memory cards and its loading, error and empty states.
#include "ui/settings/ProjectMemoryView.h"

#include "base/Async.h"
#include "base/Text.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/settings/MemoryEditorSheet.h"
#include "ui/models/ProjectSettingsFormat.h"

#include <QProgressBar>

namespace tandro::ui {

namespace {

// The label is created without a parent. It gets one when the layout that holds it is set on a
// widget, so each caller must put the result into a layout.
TextLabel *memoryLabel(const QString &text, FontSpec font, DynamicColor color, bool wrap = false)
{
    auto *label = new TextLabel(text, font, color);
    label->setWordWrap(wrap);
    return label;
}

} // namespace

// Builds the fixed parts once, then leaves the changing part to refresh(). The sheet presenter
// gets a callback into buildSheet(), so the add and edit sheets are both made there, with or
// without a memory.
ProjectMemoryView::ProjectMemoryView(std::unique_ptr<MemoryViewModel> viewModel, QWidget *parent)
    : QWidget(parent),
      m_viewModel(std::move(viewModel)),
      m_sheets(this, [this](std::optional<MemoryEntity> memory) { return buildSheet(std::move(memory)); })
{
    setAccessibleName(QStringLiteral("Memory"));
    auto *column = vstack(20);
    column->addWidget(memoryLabel(QStringLiteral("Store important project context. Memories help the AI maintain "
                                                 "consistency and understand project-specific details."),
                                  textStyle(TextStyle::callout, QFont::Normal, FontDesign::rounded),
                                  ProjectColors::secondaryText, true));
    auto *toolbar = hstack(8);
    m_search = new ProjectSearchField(QStringLiteral("Search memories..."));
    toolbar->addWidget(m_search, 1);
    m_add = projectAccentButton(QStringLiteral("plus"), QStringLiteral("Add Memory"));
    toolbar->addWidget(m_add);
    column->addLayout(toolbar);
    // Only this area is rebuilt on a change. The search field sits outside it, so refresh() can
    // run during typing without replacing the field the user is typing in.
    m_contentArea = vstack(0);
    column->addLayout(m_contentArea, 1);
    setLayout(column);

    connect(m_search, &ProjectSearchField::textChanged, this,
            [this](const QString &text) { m_viewModel->setSearchQuery(text); });
    connect(m_add, &QAbstractButton::clicked, this, [this] { setShowAddMemory(true); });
    // These three signals can share one loop because their member pointers have the same type and
    // each needs nothing but a rebuild. The query signal is connected separately, since it must
    // also update the search field.
    MemoryViewModel *vm = m_viewModel.get();
    for (auto signal : {&MemoryViewModel::memoriesChanged, &MemoryViewModel::isLoadingChanged,
                        &MemoryViewModel::errorMessageChanged})
        connect(vm, signal, this, &ProjectMemoryView::refresh);
    // A query may be set on the view model by other code as well as typed. The text is copied back
    // first so that field and cards show the same query.
    connect(vm, &MemoryViewModel::searchQueryChanged, this, [this] {
        m_search->setText(m_viewModel->searchQuery());
        refresh();
    });
    // The signals report only later changes, so the state the view model already has must be drawn
    // here.
    refresh();
}

ProjectMemoryView::~ProjectMemoryView() = default;

// Stacks the symbol at layout index 0 and the lines from index 1 on. It reads m_state to pick the
// font: in the empty state the first line becomes a heading, in other states every line is plain
// callout text. The caller must therefore set m_state before calling.
QWidget *ProjectMemoryView::buildCentred(const QString &symbol, DynamicColor symbolColor, const QStringList &lines)
{
    auto *box = new QWidget;
    auto *column = vstack(16, QMargins(0, 40, 0, 40));
    column->addWidget(new SymbolView(symbol, 48, symbolColor), 0, Qt::AlignHCenter);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        auto *line = memoryLabel(lines[i],
                                 i == 0 && m_state == ContentState::empty
                                     ? projectFont(TextStyle::title3, QFont::DemiBold)
                                     : projectFont(TextStyle::callout),
                                 ProjectColors::secondaryText, true);
        line->setAlignment(Qt::AlignHCenter);
        column->addWidget(line);
    }
    box->setLayout(column);
    return box;
}

// Throws away the current content and builds one of four states, tested in the order loading,
// error, list, empty. Loading thus hides an error or memories that are already there, and an error
// hides the list. Each branch sets both m_state and m_content, since cards() and contentTexts()
// read them afterwards.
void ProjectMemoryView::refresh()
{
    clearProjectLayout(m_contentArea);
    // Only the error branch creates this button, so the pointer is reset here and dismissButton()
    // returns null in the other states.
    m_dismiss = nullptr;
    const MemoryViewModel &vm = *m_viewModel;
    if (vm.isLoading()) {
        m_state = ContentState::loading;
        m_content = new QWidget;
        auto *column = vstack(8, QMargins(0, 40, 0, 40));
        auto *spinner = new QProgressBar;
        // A minimum and maximum of 0 put QProgressBar into its busy mode, which shows activity
        // without a percentage.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        setScaledFixedWidth(spinner, 120);
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        auto *label = memoryLabel(QStringLiteral("Loading memories..."), ThemeFonts::body, ProjectColors::secondaryText);
        label->setAlignment(Qt::AlignHCenter);
        column->addWidget(label);
        m_content->setLayout(column);
    } else if (const std::optional<QString> &error = vm.errorMessage()) {
        m_state = ContentState::error;
        m_content = buildCentred(QStringLiteral("exclamationmark.triangle"), SystemColors::red.opacity(0.7), {*error});
        auto *dismiss = new SettingsContentButton;
        dismiss->setBackground(ProjectColors::cardBackground, 8);
        dismiss->setBorder(ProjectColors::fieldBorder, 1);
        auto *row = hstack(0, padding(14, 6));
        row->addWidget(memoryLabel(QStringLiteral("Dismiss"), projectFont(TextStyle::callout, QFont::Medium),
                                   ProjectColors::primaryText));
        dismiss->setLayout(row);
        dismiss->setAccessibleName(QStringLiteral("Dismiss"));
        connect(dismiss, &QAbstractButton::clicked, this, [this] { m_viewModel->clearErrorMessage(); });
        // With a single error line, the symbol is at index 0 and the message at index 1, so index
        // 2 puts the button right below the message. A second line in buildCentred() would need a
        // higher index.
        qobject_cast<QVBoxLayout *>(m_content->layout())->insertWidget(2, dismiss, 0, Qt::AlignHCenter);
        m_dismiss = dismiss;
    } else if (!vm.filteredMemories().isEmpty()) {
        m_state = ContentState::list;
        m_content = new QWidget;
        auto *column = vstack(12);
        for (const MemoryEntity &memory : vm.filteredMemories())
            column->addWidget(buildCard(memory));
        m_content->setLayout(column);
    } else {
        m_state = ContentState::empty;
        // No cards can mean that nothing matches the query or that nothing is stored. Only the
        // second case gets the hint to create a first memory.
        const bool searching = !vm.searchQuery().isEmpty();
        m_content = buildCentred(QStringLiteral("brain"), SystemColors::secondary.opacity(0.5),
                                 searching ? QStringList{QStringLiteral("No memories found")}
                                           : QStringList{QStringLiteral("No memories yet"),
                                                         QStringLiteral("Create your first memory to store important "
                                                                        "context")});
    }
    m_contentArea->addWidget(m_content);
    // The stretch takes up the spare height, which keeps short content at the top of the page.
    m_contentArea->addStretch(1);
}

// Searches m_content at every depth, so text inside cards is included, while the introduction and
// toolbar are left out.
QStringList ProjectMemoryView::contentTexts() const
{
    QStringList texts;
    if (m_content)
        for (auto *label : m_content->findChildren<TextLabel *>())
            texts.append(label->text());
    return texts;
}

// Cards are direct children of m_content because setting its layout reparents the widgets in it.
// The "memoryId" property set by buildCard() is what marks a child as a card.
QList<QWidget *> ProjectMemoryView::cards() const
{
    QList<QWidget *> found;
    if (m_content && m_state == ContentState::list)
        for (QWidget *child : m_content->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (child->property("memoryId").isValid())
                found.append(child);
    return found;
}

// Looks only among the cards on the page, so a memory filtered out by the search gives null, as
// does any state other than the list.
QWidget *ProjectMemoryView::card(const QUuid &id) const
{
    for (QWidget *candidate : cards())
        if (candidate->property("memoryId").toUuid() == id)
            return candidate;
    return nullptr;
}

QWidget *ProjectMemoryView::buildCard(const MemoryEntity &memory)
{
    const QStringList tags = memory.tags();
    auto *card = new RoundedPanel(ProjectColors::cardBackground, 12);
    card->setStroke(ProjectColors::cardBorder, 1);
    setScaledFixedHeight(card, 180);
    card->setProperty("memoryId", memory.id);
    card->setAccessibleName(memory.title);
    auto *column = vstack(0);

    auto *header = hstack(12, QMargins(20, 14, 20, 10));
    // Without tags the title stands alone and is centred against the icon. With tags a chip is
    // added below it, so icon, titles and menu button line up at the top instead.
    const Qt::Alignment itemAlignment = tags.isEmpty() ? Qt::AlignVCenter : Qt::AlignTop;
    auto *icon = new ProjectCapsule(ProjectColors::accent.opacity(0.12));
    setScaledFixedSize(icon, {44, 44});
    auto *iconLayout = hstack(0);
    iconLayout->addWidget(new SymbolView(QStringLiteral("brain"), 18, ProjectColors::accent), 0, Qt::AlignCenter);
    icon->setLayout(iconLayout);
    header->addWidget(icon, 0, itemAlignment);
    auto *titles = vstack(4);
    auto *title = memoryLabel(memory.title, projectFont(16, QFont::Bold), ProjectColors::primaryText);
    title->setMaxLines(1);
    // Ignoring the width hint lets a long title shrink to the space available instead of widening
    // the card.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titles->addWidget(title);
    if (!tags.isEmpty()) {
        auto *chip = new ProjectCapsule(ProjectColors::accent.opacity(0.12));
        chip->setObjectName(QStringLiteral("tagChip"));
        auto *chipRow = hstack(4, padding(8, 3));
        chipRow->addWidget(new SymbolView(QStringLiteral("tag.fill"), 9, ProjectColors::accent));
        chipRow->addWidget(memoryLabel(tags.first().toUpper(), projectFont(10, QFont::DemiBold), ProjectColors::accentText));
        // Only the first tag is spelled out and the rest are counted: three tags starting with
        // "api" show "API" and "+2", while a single tag shows no number.
        if (tags.size() >= 2)
            chipRow->addWidget(memoryLabel(QStringLiteral("+") + QString::number(tags.size() - 1),
                                           projectFont(10, QFont::DemiBold), ProjectColors::accentText));
        chip->setLayout(chipRow);
        titles->addWidget(chip, 0, Qt::AlignLeft);
    }
    header->addLayout(titles, 1);
    const QUuid id = memory.id;
    // The menu actions run later, when the view may be gone; the QPointer is then null and they do
    // nothing. They also capture copies of the memory or its id, because the reference passed in
    // need not last that long.
    QPointer<ProjectMemoryView> self(this);
    header->addWidget(projectMenuButton({
                          {QStringLiteral("Edit"), QStringLiteral("pencil"), false,
                           [self, memory] {
                               if (self)
                                   self->setEditingMemory(memory);
                           }},
                          {{}, {}, false, {}},
                          {QStringLiteral("Delete"), QStringLiteral("trash"), true,
                           [self, id] {
                               if (self)
                                   spawn(self->m_viewModel->deleteMemory(id), QStringLiteral("delete memory"));
                           }},
                      }),
                      0, itemAlignment);
    column->addLayout(header);
    column->addWidget(settingsRule(ProjectColors::fieldBorder, 20));

    auto *content = vstack(6, QMargins(20, 10, 20, 10));
    content->addWidget(memoryLabel(QStringLiteral("MEMORY CONTENT"), projectFont(9, QFont::Bold),
                                   SystemColors::secondary.opacity(0.7)));
    auto *text = memoryLabel(memory.content, projectFont(13), ProjectColors::secondaryText, true);
    text->setMaxLines(2);
    content->addWidget(text);
    column->addLayout(content);
    // The card has a fixed height, so this stretch absorbs what short content leaves over and
    // keeps the footer at the bottom edge.
    column->addStretch(1);
    column->addWidget(settingsRule(ProjectColors::fieldBorder, 20));

    auto *footer = hstack(8, QMargins(20, 10, 20, 10));
    footer->addWidget(new SymbolView(QStringLiteral("clock.fill"), 10, ProjectColors::secondaryText));
    // The relative time is worked out once, when the card is built, and stays as it is until the
    // next refresh().
    footer->addWidget(memoryLabel(
        relativeTimeText(memory.lastAccessedAt, QDateTime::currentDateTimeUtc(), RelativeUnitsStyle::full),
        projectFont(TextStyle::caption2), ProjectColors::secondaryText));
    footer->addStretch(1);
    footer->addWidget(new SymbolView(QStringLiteral("text.alignleft"), 10, ProjectColors::tertiaryText));
    // Counts the whole content, not just the two lines shown. Graphemes are characters as a reader
    // sees them: an "e" followed by a combining accent is one, where QString::size() would give 2.
    footer->addWidget(memoryLabel(QString::number(text::graphemeCount(memory.content)), projectFont(11, QFont::Medium),
                                  ProjectColors::tertiaryText));
    column->addLayout(footer);
    card->setLayout(column);
    return card;
}

void ProjectMemoryView::setShowAddMemory(bool show) { m_sheets.setShowAdd(show); }

void ProjectMemoryView::setEditingMemory(std::optional<MemoryEntity> memory) { m_sheets.setEditing(std::move(memory)); }

// Chooses what saving does: with a memory the handler updates that id, without one it creates a
// new memory. The sheet itself only hands back title, content and tags.
MemoryEditorSheet *ProjectMemoryView::buildSheet(std::optional<MemoryEntity> memory)
{
    QPointer<ProjectMemoryView> self(this);
    MemoryEditorSheet::SaveHandler onSave;
    if (memory) {
        // The id is copied out because the memory is moved into the sheet below, while the handler
        // needs the id later, on saving.
        const QUuid id = memory->id;
        onSave = [self, id](QString title, QString content, QStringList tags) {
            if (self)
                spawn(self->m_viewModel->updateMemory(id, title, content, tags), QStringLiteral("update memory"));
        };
    } else {
        onSave = [self](QString title, QString content, QStringList tags) {
            if (self)
                spawn(self->m_viewModel->createMemory(title, content, tags), QStringLiteral("create memory"));
        };
    }
    return new MemoryEditorSheet(std::move(memory), std::move(onSave), this);
}

} // namespace tandro::ui
