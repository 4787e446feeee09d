// How the code indexing page builds its statistics, actions, filters, file list and the progress sheet.
#include "ui/settings/CodeIndexingView.h"
#include "base/AppPaths.h"

#include "base/Async.h"
#include "ui/common/CopyButton.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/settings/IndexingProgressView.h"
#include "ui/models/ProjectSettingsFormat.h"

#include <QMenu>

namespace tandro::ui {

namespace {

// Keeps the code indexing page and its progress sheet in step with IndexedFilesViewModel. The
// frame of the page is built once, while refresh() clears and rebuilds the statistics, filters,
// project line, result count and file list when the list, the file status or the project changes.
// Clicks go to the view model, and its signals lead back to refresh(), refreshActions() or
// refreshSheet(). A run and its sheet have separate lives: after Esc the run goes on,
// m_resultPending notes that its result is still to be shown, and refreshSheet() reopens the sheet
// for it. A close event on the window holding the page, by contrast, cancels the run.
TextLabel *codeIndexingLabel(const QString &text, FontSpec font, DynamicColor color, bool wrap = false)
{
    auto *label = new TextLabel(text, font, color);
    label->setWordWrap(wrap);
    return label;
}

// A capsule badge of a symbol or dot and a text in one colour at 10 %.
QWidget *codeIndexingBadge(QWidget *lead, const QString &text, DynamicColor textColor, DynamicColor color)
{
    auto *badge = new ProjectCapsule(color.opacity(0.1));
    auto *row = hstack(4, padding(8, 3));
    // The badge takes the lead widget over through its layout, so callers pass one made for this
    // badge alone.
    row->addWidget(lead);
    row->addWidget(codeIndexingLabel(text, projectFont(11, QFont::Medium), textColor));
    badge->setLayout(row);
    // Fixed in both directions, so that the badge hugs its content and does not stretch within the
    // row.
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return badge;
}

} // namespace

CodeIndexingView::CodeIndexingView(std::unique_ptr<IndexedFilesViewModel> viewModel,
                                   std::shared_ptr<QSettings> preferences, Clock &clock, QWidget *parent)
    : QWidget(parent), m_viewModel(std::move(viewModel)), m_preferences(std::move(preferences)), m_clock(clock)
{
    setAccessibleName(QStringLiteral("Code Indexing"));
    // Preferences may be null; the switch then keeps the member's default and its changes are not
    // stored. A preference that was never written counts as off.
    if (m_preferences)
        m_autoIndexEnabled = m_preferences->value(autoIndexPreferenceKey(), false).toBool();

    auto *column = vstack(24);
    column->addWidget(codeIndexingLabel(QStringLiteral("Manage indexed files. Embeddings help the AI understand your "
                                                       "codebase and provide context-aware assistance."),
                                        projectFont(TextStyle::callout), ProjectColors::secondaryText, true));

    // Stays empty here; refresh() fills it and replaces its cards from then on.
    m_statsRow = hstack(12);
    column->addLayout(m_statsRow);

    // Actions.
    auto *actions = hstack(12);
    m_autoIndexSwitch = new SettingsSwitch(ProjectColors::accent);
    m_autoIndexSwitch->setCheckable(true);
    // Set before toggled is connected below, so that showing the stored value does not write it
    // back.
    m_autoIndexSwitch->setChecked(m_autoIndexEnabled);
    m_autoIndexSwitch->setAccessibleName(QStringLiteral("Auto-index on project change"));
    actions->addWidget(m_autoIndexSwitch);
    actions->addWidget(projectSymbolText(QStringLiteral("arrow.triangle.2.circlepath"), 12,
                                         QStringLiteral("Auto-index on project change"),
                                         projectFont(TextStyle::callout), ProjectColors::primaryText, 6));
    actions->addStretch(1);
    // A run goes on when its sheet is closed; its progress shows here.
    m_runProgress = codeIndexingLabel({}, projectFont(TextStyle::caption), ProjectColors::secondaryText);
    m_runProgress->setVisible(false);
    actions->addWidget(m_runProgress);
    m_indexButton = new SettingsContentButton;
    m_indexButton->setBackground(ProjectColors::accent, 8);
    // Left empty on purpose: refreshActions() puts in either the symbol or the spinner, and takes
    // an empty row as the sign that nothing has been built yet.
    m_indexButtonRow = hstack(6, padding(12, 8));
    m_indexButton->setLayout(m_indexButtonRow);
    actions->addWidget(m_indexButton);
    m_clearButton = new SettingsContentButton;
    m_clearButton->setBackground(ProjectColors::cardBackground, 8);
    m_clearButton->setBorder(ProjectColors::fieldBorder, 1);
    auto *clearRow = hstack(6, padding(12, 8));
    clearRow->addWidget(new SymbolView(QStringLiteral("trash"), 13, ProjectColors::secondaryText));
    clearRow->addWidget(codeIndexingLabel(QStringLiteral("Clear Index"), projectFont(TextStyle::callout, QFont::Medium),
                                          ProjectColors::secondaryText));
    m_clearButton->setLayout(clearRow);
    m_clearButton->setAccessibleName(QStringLiteral("Clear Index"));
    actions->addWidget(m_clearButton);
    column->addLayout(actions);

    m_search = new ProjectSearchField(QStringLiteral("Search files..."));
    column->addWidget(m_search);

    // Four empty layouts fix the order of filters, project line, count and list. refresh() can
    // then clear and refill one of them without moving the others.
    for (QVBoxLayout **area : {&m_filterArea, &m_projectArea, &m_countArea, &m_listArea}) {
        *area = vstack(0);
        column->addLayout(*area);
    }
    column->addStretch(1);
    setLayout(column);

    // The member follows the switch in any case; only the writing depends on there being
    // preferences.
    connect(m_autoIndexSwitch, &QAbstractButton::toggled, this, [this](bool on) {
        m_autoIndexEnabled = on;
        if (m_preferences)
            appPaths::writePreference(*m_preferences, autoIndexPreferenceKey(), on);
    });
    connect(m_indexButton, &QAbstractButton::clicked, this, &CodeIndexingView::startIndexing);
    connect(m_clearButton, &QAbstractButton::clicked, this, &CodeIndexingView::startClearing);
    IndexedFilesViewModel *vm = m_viewModel.get();
    connect(m_search, &ProjectSearchField::textChanged, vm, &IndexedFilesViewModel::setSearchText);
    // These three signals lead to the full rebuild. The run signals below go to the lighter
    // refreshActions() and refreshSheet(), so that a progress report does not rebuild the file
    // list.
    connect(vm, &IndexedFilesViewModel::listChanged, this, &CodeIndexingView::refresh);
    connect(vm, &IndexedFilesViewModel::filesStatusChanged, this, &CodeIndexingView::refresh);
    connect(vm, &IndexedFilesViewModel::currentProjectPathChanged, this, &CodeIndexingView::refresh);
    connect(vm, &IndexedFilesViewModel::isIndexingChanged, this, &CodeIndexingView::refreshActions);
    // Progress is shown in two places, the sheet and the action row, and therefore has two
    // connections; the result concerns the sheet alone.
    connect(vm, &IndexedFilesViewModel::indexingProgressChanged, this, &CodeIndexingView::refreshSheet);
    connect(vm, &IndexedFilesViewModel::indexingProgressChanged, this, &CodeIndexingView::refreshActions);
    connect(vm, &IndexedFilesViewModel::indexingResultChanged, this, &CodeIndexingView::refreshSheet);
    refresh();
}

// Deletes the sheet while the view model and the other members still exist. As a child of the page
// it would otherwise go only in the QWidget destructor, after them.
CodeIndexingView::~CodeIndexingView()
{
    if (m_progressSheet)
        delete m_progressSheet.data();
}

void CodeIndexingView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The window that holds the page is looked up at each show, because the page may have been
    // placed in another one since. The filter then moves along, and a page that is itself the
    // window installs none.
    if (QWidget *holder = window(); holder != this && holder != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = holder;
        holder->installEventFilter(this);
    }
    // Runs on each show event, so the list is loaded again whenever the page comes back.
    spawn(m_viewModel->loadFiles(), QStringLiteral("code index list"));
}

bool CodeIndexingView::eventFilter(QObject *watched, QEvent *event)
{
    // Only watches the close event of the window. The base class returns false for it, so the
    // window goes on to handle the event as usual.
    if (watched == m_watchedWindow && event->type() == QEvent::Close)
        m_viewModel->cancelIndexing();
    return QWidget::eventFilter(watched, event);
}

void CodeIndexingView::startIndexing()
{
    // With a run under way no second one is started; the call only brings its sheet up.
    if (m_viewModel->isIndexing() || m_viewModel->isRunning()) {
        setShowIndexingProgress(true);
        return;
    }
    // Reset before the sheet is created, because the sheet reads the result as it opens and would
    // first show the outcome of the previous run.
    m_viewModel->setIndexingResult(IndexingResult::inProgress());
    setShowIndexingProgress(true);
    spawn(m_viewModel->indexProject(), QStringLiteral("code indexing"));
}

void CodeIndexingView::startClearing() { spawn(m_viewModel->clearIndex(), QStringLiteral("code index clear")); }

void CodeIndexingView::copyPath(const FileIndexingStatus &file) { copyToClipboard(file.filePath); }

// The one place where the sheet is opened and retired. A call for the state that already holds
// does nothing, so callers need not ask first and no second sheet can be stacked on an open one.
void CodeIndexingView::setShowIndexingProgress(bool show)
{
    if (m_showIndexingProgress == show)
        return;
    m_showIndexingProgress = show;
    // An open sheet shows the result itself, so nothing remains to be reopened for.
    if (show)
        m_resultPending = false;
    if (!show) {
        if (QDialog *sheet = m_progressSheet) {
            // Both pointers are cleared before the sheet is hidden. Its finished handler compares
            // against m_progressSheet, so it returns at once if it runs for a sheet that is
            // already being retired.
            m_progressSheet = nullptr;
            m_progressView = nullptr;
            sheet->hide();
            // Deferred, because this can be called from the sheet's own signal or from a button
            // inside it, which must not be destroyed while its code is still running.
            sheet->deleteLater();
        }
        return;
    }
    auto *sheet = new QDialog(this);
    sheet->setWindowTitle(QStringLiteral("Indexing Project"));
    // Blocks the window of this page but leaves the other windows of the application usable.
    sheet->setWindowModality(Qt::WindowModal);
    auto *surface = new RoundedPanel(ProjectColors::background, 0);
    auto *surfaceColumn = vstack(0);
    // The view gets the present state here and later changes through setState() in refreshSheet().
    // The first callback retires the sheet, the second cancels the run.
    m_progressView = new IndexingProgressView(m_viewModel->indexingProgress(), m_viewModel->indexingResult(),
                                              [this] { setShowIndexingProgress(false); },
                                              [this] { m_viewModel->cancelIndexing(); });
    surfaceColumn->addWidget(m_progressView);
    surface->setLayout(surfaceColumn);
    auto *sheetColumn = vstack(0);
    sheetColumn->addWidget(surface);
    // The sheet sizes to its content, which grows as the run reports.
    sheetColumn->setSizeConstraint(QLayout::SetFixedSize);
    sheet->setLayout(sheetColumn);
    // Esc closes the sheet at any time; a running indexing goes on, the
    // page's button shows it, and its result opens the sheet again.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (m_progressSheet != sheet)
            return;
        // Has to be noted before the sheet is retired, and retiring it leaves the flag alone. A
        // result still in progress means that its outcome has to be shown later; any other kind
        // was already on the sheet when it closed.
        m_resultPending = m_viewModel->indexingResult().kind == IndexingResult::Kind::inProgress;
        setShowIndexingProgress(false);
    });
    // Stored before open(), so that signals arriving during the opening find the sheet in place.
    m_progressSheet = sheet;
    sheet->open();
}

void CodeIndexingView::refreshSheet()
{
    // Progress reports come through here too, and while the result is still in progress they leave
    // a closed sheet closed. For example, Esc halfway sets the flag, further reports change
    // nothing, and the first result of another kind reopens the sheet.
    if (m_resultPending && m_viewModel->indexingResult().kind != IndexingResult::Kind::inProgress) {
        m_resultPending = false;
        setShowIndexingProgress(true);
    }
    // The view exists only as long as the sheet does; without one there is nothing to update.
    if (m_progressView)
        m_progressView->setState(m_viewModel->indexingProgress(), m_viewModel->indexingResult());
}

void CodeIndexingView::refreshActions()
{
    const bool indexing = m_viewModel->isIndexing();
    // Rebuilds the content of the button only when a run starts or ends, and once at first, when
    // the row is still empty. Progress reports pass through here as well and would otherwise
    // replace the spinner each time.
    if (m_indexingShown != indexing || m_indexButtonRow->isEmpty()) {
        m_indexingShown = indexing;
        clearProjectLayout(m_indexButtonRow);
        if (indexing) {
            auto *spinner = new SettingsSpinner(m_clock, ProjectColors::textOnAccent);
            setScaledFixedSize(spinner, {14, 14});
            m_indexButtonRow->addWidget(spinner);
        } else {
            m_indexButtonRow->addWidget(
                new SymbolView(QStringLiteral("square.stack.3d.down.right"), 13, ProjectColors::textOnAccent));
        }
        const QString text = indexing ? QStringLiteral("Indexing...") : QStringLiteral("Index Project");
        m_indexButtonRow->addWidget(
            codeIndexingLabel(text, projectFont(TextStyle::callout, QFont::Medium), ProjectColors::textOnAccent));
        m_indexButton->setAccessibleName(text);
    }
    const std::optional<IndexingProgress> &progress = m_viewModel->indexingProgress();
    // Needs both a run and a first report: a run without progress yet shows nothing, and progress
    // left over after a run is hidden.
    m_runProgress->setVisible(indexing && progress.has_value());
    // Joins the count and the percentage with a middle dot, so at 40 percent the text ends in " ·
    // 40%".
    if (indexing && progress)
        m_runProgress->setText(indexingCountText(progress) + QStringLiteral(" · ") +
                               QString::number(indexingPercentage(progress)) + QLatin1Char('%'));
    // Indexing needs a project and no run in progress.
    const bool indexEnabled = !indexing && m_viewModel->currentProjectPath().has_value();
    m_indexButton->setEnabled(indexEnabled);
    // The content consists of child widgets, so the look of a disabled button is made by halving
    // their opacity.
    m_indexButton->setContentOpacity(indexEnabled ? 1.0 : 0.5);
    // Looks at indexed files alone: a list that holds only files in other states leaves nothing to
    // clear.
    const bool clearEnabled = m_viewModel->statusCount(CodeIndexingStatusFilter::indexed) > 0;
    m_clearButton->setEnabled(clearEnabled);
    m_clearButton->setContentOpacity(clearEnabled ? 1.0 : 0.5);
}

QWidget *CodeIndexingView::buildStatCard(const IndexedFilesViewModel::StatCard &stat)
{
    const QString &title = stat.title;
    auto *card = new RoundedPanel(ProjectColors::cardBackground, 10);
    card->setStroke(ProjectColors::subtleFill, 1);
    card->setAccessibleName(title);
    auto *column = vstack(8, padding(16));
    column->addWidget(new SymbolView(stat.symbol, 18, ProjectColors::secondaryText));
    auto *texts = vstack(2);
    texts->addWidget(codeIndexingLabel(QString::number(stat.value), projectFont(22, QFont::Bold), ProjectColors::primaryText));
    texts->addWidget(codeIndexingLabel(title, projectFont(TextStyle::caption), ProjectColors::secondaryText));
    column->addLayout(texts);
    card->setLayout(column);
    // Expanding in width, so that the cards fill the statistics row between them.
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return card;
}

QWidget *CodeIndexingView::buildStatusChip(CodeIndexingStatusFilter filter)
{
    // Selection and count are read once, while the chip is built. They change on screen because
    // refresh() builds new chips, not because a chip updates itself.
    const bool selected = m_viewModel->listState().statusFilter == filter;
    auto *chip = new SettingsContentButton;
    chip->setBackground(selected ? ProjectColors::accent : ProjectColors::cardBackground, 6);
    // The filled accent background marks the selected chip well enough, so only the others get a
    // border.
    if (!selected)
        chip->setBorder(ProjectColors::fieldBorder, 1);
    const DynamicColor color = selected ? ProjectColors::textOnAccent : SystemColors::primary;
    auto *row = hstack(4, padding(10, 6));
    row->addWidget(new SymbolView(statusFilterSymbol(filter), 10, color));
    row->addWidget(codeIndexingLabel(rawValue(filter), projectFont(11, QFont::Medium), color));
    auto *count = new ProjectCapsule(selected ? ProjectColors::textOnAccent.opacity(0.15) : ProjectColors::fieldBorder);
    auto *countRow = hstack(0, padding(4, 1));
    countRow->addWidget(codeIndexingLabel(QString::number(m_viewModel->statusCount(filter)), projectFont(9, QFont::Bold),
                                          selected ? ProjectColors::textOnAccent : SystemColors::secondary));
    count->setLayout(countRow);
    row->addWidget(count);
    chip->setLayout(row);
    chip->setAccessibleName(rawValue(filter));
    connect(chip, &QAbstractButton::clicked, this, [this, filter] { m_viewModel->selectStatusFilter(filter); });
    return chip;
}

// Builds the title and a button that opens a menu of languages. Like the chips, it is made anew by
// each refresh(), which leaves it out when there are fewer than two entries to choose from.
QWidget *CodeIndexingView::buildLanguageGroup()
{
    auto *group = new QWidget;
    auto *column = vstack(6);
    auto *title = codeIndexingLabel(QStringLiteral("Language").toUpper(), projectFont(11, QFont::DemiBold),
                                    ProjectColors::secondaryText);
    title->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    column->addWidget(title, 0, Qt::AlignRight);

    const QString selected = m_viewModel->listState().languageFilter;
    auto *button = new SettingsContentButton;
    button->setBackground(ProjectColors::cardBackground, 6);
    button->setBorder(ProjectColors::fieldBorder, 1);
    auto *row = hstack(6, padding(10, 6));
    row->addWidget(new SymbolView(languageFilterIcon(selected), 11, ProjectColors::primaryText));
    row->addWidget(codeIndexingLabel(selected, projectFont(11, QFont::Medium), ProjectColors::primaryText));
    row->addWidget(codeIndexingLabel(QStringLiteral("(") + QString::number(m_viewModel->languageCount(selected)) +
                                         QStringLiteral(")"),
                                     projectFont(10), ProjectColors::secondaryText));
    row->addWidget(new SymbolView(QStringLiteral("chevron.down"), 8, ProjectColors::primaryText));
    button->setLayout(row);
    button->setAccessibleName(QStringLiteral("Language"));

    // A child of the button, so it goes away together with it when the filter area is cleared.
    m_languageMenu = new QMenu(button);
    for (const QString &entry : m_viewModel->availableLanguages()) {
        // Qt places menu text after a tab in the column otherwise used for shortcuts, which lines
        // up the counts apart from the names.
        QAction *action = m_languageMenu->addAction(entry + QStringLiteral("\t") +
                                                    QString::number(m_viewModel->languageCount(entry)));
        // Carries the bare language name, since the text of the action also contains the count.
        action->setObjectName(entry);
        action->setCheckable(true);
        action->setChecked(entry == selected);
        connect(action, &QAction::triggered, this, [this, entry] { m_viewModel->selectLanguage(entry); });
    }
    // The menu is captured by value, because m_languageMenu is reset by refresh(). It opens just
    // below the left edge of the button, and popup() returns at once, so no nested event loop runs
    // in which the button could be deleted.
    connect(button, &QAbstractButton::clicked, m_languageMenu,
            [button, menu = m_languageMenu] { menu->popup(button->mapToGlobal(QPoint(0, button->height()))); });
    column->addWidget(button, 0, Qt::AlignRight);
    group->setLayout(column);
    return group;
}

QWidget *CodeIndexingView::buildFileRow(const FileIndexingStatus &file)
{
    // Decides both the orange outline and, together with an error message, the warning symbol at
    // the end of the row.
    const bool failed = file.status.kind == FileIndexingStatus::Status::Kind::failed;
    auto *card = new RoundedPanel(ProjectColors::cardBackground, 8);
    card->setStroke(failed ? SystemColors::orange.opacity(0.3) : ProjectColors::subtleFill, 1);
    card->setAccessibleName(file.filePath);
    auto *row = hstack(12, padding(14));
    row->addWidget(new SymbolView(languageIcon(file.language), 15, SystemColors::secondary.opacity(0.7)));

    auto *texts = vstack(5);
    auto *name = codeIndexingLabel(file.fileName, projectFont(TextStyle::callout, QFont::Medium),
                                   ProjectColors::primaryText);
    name->setMaxLines(1);
    texts->addWidget(name);
    auto *details = hstack(8);
    const StatusLook look = statusLook(file.status);
    const DynamicColor statusColor = systemColor(look.color);
    details->addWidget(codeIndexingBadge(new SymbolView(look.symbol, 9, statusColor), look.label, statusColor,
                                         statusColor));
    // A file without a language gets no badge; the icon above is still drawn, as languageIcon()
    // takes the optional value itself.
    if (file.language) {
        const DynamicColor languageTint = systemColor(languageColor(*file.language));
        auto *dot = new ProjectCapsule(languageTint);
        dot->setFixedSize(6, 6);
        details->addWidget(codeIndexingBadge(dot, capitalizedLanguage(*file.language), ProjectColors::secondaryText,
                                             languageTint));
    }
    details->addWidget(codeIndexingLabel(fileSizeText(file.fileSize), projectFont(11), ProjectColors::secondaryText));
    // The age is worked out against the present time while the row is built and does not move on
    // by itself; the next refresh() brings it up to date. A file without a time shows none.
    if (file.indexedAt)
        details->addWidget(codeIndexingLabel(
            relativeTimeText(*file.indexedAt, QDateTime::currentDateTimeUtc(), RelativeUnitsStyle::abbreviated),
            projectFont(11), ProjectColors::tertiaryText));
    details->addStretch(1);
    texts->addLayout(details);
    row->addLayout(texts, 1);

    // Needs both conditions: a failure without a message shows only its badge and outline, and a
    // message on a file in another state is not shown.
    if (failed && file.errorMessage) {
        auto *warning = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 13, SystemColors::orange);
        warning->setToolTip(QStringLiteral("Error: ") + *file.errorMessage);
        warning->setObjectName(QStringLiteral("failureWarning"));
        row->addWidget(warning);
    }
    auto *copy = new SettingsContentButton;
    auto *copyRow = hstack(0);
    copyRow->addWidget(new SymbolView(QStringLiteral("doc.on.doc"), 13, ProjectColors::secondaryText));
    copy->setLayout(copyRow);
    copy->setToolTip(QStringLiteral("Copy path: ") + file.filePath);
    copy->setAccessibleName(QStringLiteral("Copy path"));
    // Captures a copy of the file, because the reference passed in need not live as long as the
    // row.
    connect(copy, &QAbstractButton::clicked, this, [file] { copyPath(file); });
    row->addWidget(copy);
    card->setLayout(row);
    return card;
}

QWidget *CodeIndexingView::buildEmptyState()
{
    // Expects three entries in this order: the symbol name, the title and the hint. A shorter list
    // would be read out of range.
    const QStringList texts = m_viewModel->emptyStateTexts();
    auto *empty = new QWidget;
    empty->setObjectName(QStringLiteral("emptyState"));
    auto *column = vstack(12, QMargins(0, 24, 0, 24));
    column->addWidget(new SymbolView(texts.at(0), 48, SystemColors::secondary.opacity(0.5)), 0, Qt::AlignHCenter);
    auto *title = codeIndexingLabel(texts.at(1), projectFont(TextStyle::title3, QFont::Medium),
                                    ProjectColors::secondaryText, true);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    auto *hint = codeIndexingLabel(texts.at(2), projectFont(TextStyle::callout), ProjectColors::tertiaryText, true);
    hint->setAlignment(Qt::AlignHCenter);
    column->addWidget(hint);
    empty->setLayout(column);
    return empty;
}

// Builds the bar with Previous, the page numbers and Next, and records its buttons in the members.
// refresh() calls it only when there are at least two pages.
QWidget *CodeIndexingView::buildPagination()
{
    const int current = m_viewModel->listState().currentPage;
    auto *bar = new QWidget;
    auto *row = hstack(12, QMargins(0, 12, 0, 0));

    auto navigation = [](const QString &text, const QString &symbol, bool symbolFirst, bool enabled) {
        auto *button = new SettingsContentButton;
        button->setBackground(ProjectColors::cardBackground, 8);
        button->setBorder(ProjectColors::fieldBorder, 1);
        const DynamicColor color = enabled ? SystemColors::primary : SystemColors::secondary;
        auto *content = hstack(6, padding(14, 8));
        auto *label = codeIndexingLabel(text, projectFont(TextStyle::callout, QFont::Medium), color);
        auto *glyph = new SymbolView(symbol, 11, color);
        // The arrow stands on the outer side: before "Previous" and after "Next". The two pointer
        // types have no common one, so one branch is cast to QWidget * to let the conditional
        // compile.
        content->addWidget(symbolFirst ? static_cast<QWidget *>(glyph) : label);
        content->addWidget(symbolFirst ? static_cast<QWidget *>(label) : glyph);
        button->setLayout(content);
        // Disabled at the first or last page; the dimmer colour chosen above makes this visible on
        // the child widgets.
        button->setEnabled(enabled);
        button->setAccessibleName(text);
        return button;
    };
    auto *previous = navigation(QStringLiteral("Previous"), QStringLiteral("chevron.left"), true,
                                m_viewModel->hasPreviousPage());
    connect(previous, &QAbstractButton::clicked, m_viewModel.get(), &IndexedFilesViewModel::showPreviousPage);
    row->addWidget(previous);
    row->addStretch(1);

    auto *numbers = hstack(8);
    // Drops the buttons of an earlier bar, so that the list matches the one built here.
    m_pageButtons.clear();
    for (const int page : m_viewModel->pageNumbers()) {
        auto *button = new SettingsContentButton;
        const bool isCurrent = page == current;
        // A radius of 16 is half of the 32 by 32 size, which turns the background into a circle.
        // Only the current page has a coloured one.
        button->setBackground(isCurrent ? ProjectColors::accent : SystemColors::clear, 16);
        setScaledFixedSize(button, {32, 32});
        auto *content = hstack(0);
        auto *label = codeIndexingLabel(QString::number(page),
                                        projectFont(TextStyle::callout, isCurrent ? QFont::Bold : QFont::Medium),
                                        isCurrent ? ProjectColors::textOnAccent : SystemColors::primary);
        label->setAlignment(Qt::AlignCenter);
        content->addWidget(label);
        button->setLayout(content);
        button->setAccessibleName(QString::number(page));
        // The page number is captured by value, so each button keeps its own after the loop has
        // moved on.
        connect(button, &QAbstractButton::clicked, this, [this, page] { m_viewModel->setCurrentPage(page); });
        numbers->addWidget(button);
        m_pageButtons.append(button);
    }
    if (m_viewModel->showsPageEllipsis())
        numbers->addWidget(
            codeIndexingLabel(QStringLiteral("..."), projectFont(TextStyle::callout), ProjectColors::secondaryText));
    row->addLayout(numbers);
    row->addStretch(1);

    auto *next = navigation(QStringLiteral("Next"), QStringLiteral("chevron.right"), false,
                            m_viewModel->hasNextPage());
    connect(next, &QAbstractButton::clicked, m_viewModel.get(), &IndexedFilesViewModel::showNextPage);
    row->addWidget(next);
    m_previous = previous;
    m_next = next;
    bar->setLayout(row);
    return bar;
}

void CodeIndexingView::refresh()
{
    // Holds back painting until everything is rebuilt, so that no half-empty page appears. The
    // last line turns it on again, so an early return added in between would leave the page
    // frozen.
    setUpdatesEnabled(false);
    refreshActions();
    // A search set elsewhere shows in the field.
    m_search->setText(m_viewModel->listState().searchText);

    // Cleared before refilling, as the cards are always appended; without this each refresh()
    // would add another set.
    clearProjectLayout(m_statsRow);
    for (const IndexedFilesViewModel::StatCard &card : m_viewModel->statCards())
        m_statsRow->addWidget(buildStatCard(card));

    // Filters.
    clearProjectLayout(m_filterArea);
    // The old menu belonged to the filters just cleared, and a new one is made only if the
    // language group is built below.
    m_languageMenu = nullptr;
    auto *filters = new QWidget;
    auto *filterRow = hstack(12);
    auto *statusGroup = vstack(6);
    statusGroup->addWidget(codeIndexingLabel(QStringLiteral("Status").toUpper(), projectFont(11, QFont::DemiBold),
                                             ProjectColors::secondaryText));
    auto *chips = hstack(4);
    for (const CodeIndexingStatusFilter filter : allCodeIndexingStatusFilters)
        chips->addWidget(buildStatusChip(filter));
    statusGroup->addLayout(chips);
    filterRow->addLayout(statusGroup);
    filterRow->addStretch(1);
    // A choice needs at least two entries; with fewer, the group is left out and the space stays
    // empty.
    if (m_viewModel->availableLanguages().size() >= 2)
        filterRow->addWidget(buildLanguageGroup());
    filters->setLayout(filterRow);
    m_filterArea->addWidget(filters);

    // Project line.
    clearProjectLayout(m_projectArea);
    // projectLineText() supplies the words in both cases. The branches differ in the symbol, and
    // only the project line is limited to a single row, whereas the notice without a project keeps
    // the full height of its text.
    if (m_viewModel->currentProjectPath()) {
        auto *line = new QWidget;
        auto *row = hstack(8);
        row->addWidget(new SymbolView(QStringLiteral("folder"), 12, ProjectColors::secondaryText));
        auto *text = codeIndexingLabel(m_viewModel->projectLineText(), projectFont(TextStyle::caption),
                                       ProjectColors::secondaryText);
        text->setMaxLines(1);
        row->addWidget(text, 1);
        line->setLayout(row);
        m_projectArea->addWidget(line);
    } else {
        auto *line = new QWidget;
        auto *row = hstack(8);
        row->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle"), 12, SystemColors::orange));
        row->addWidget(codeIndexingLabel(m_viewModel->projectLineText(), projectFont(TextStyle::caption),
                                         ProjectColors::secondaryText),
                       1);
        line->setLayout(row);
        m_projectArea->addWidget(line);
    }

    // Result count.
    clearProjectLayout(m_countArea);
    // Counts the files left by the filters, so an index that has files but no match also leads to
    // the empty state below.
    const qint64 count = m_viewModel->filteredCount();
    auto *countLine = new QWidget;
    auto *countRow = hstack(8);
    const QStringList countTexts = m_viewModel->resultCountTexts();
    countRow->addWidget(codeIndexingLabel(countTexts.at(0), projectFont(TextStyle::callout, QFont::Medium),
                                          ProjectColors::secondaryText));
    // The second text is optional, while the first must always be there.
    if (countTexts.size() > 1)
        countRow->addWidget(codeIndexingLabel(countTexts.at(1), projectFont(TextStyle::caption),
                                              ProjectColors::tertiaryText));
    countRow->addStretch(1);
    countLine->setLayout(countRow);
    m_countArea->addWidget(countLine);

    // The list.
    clearProjectLayout(m_listArea);
    // These refer to the bar that has just been cleared. They are reset here because
    // buildPagination() sets them again only when a new bar is needed.
    m_pageButtons.clear();
    m_previous = nullptr;
    m_next = nullptr;
    if (count == 0) {
        m_listArea->addWidget(buildEmptyState());
    } else {
        auto *rows = new QWidget;
        auto *rowColumn = vstack(6);
        // Builds rows for the current page only, which keeps the number of widgets small for a
        // long list.
        for (const FileIndexingStatus &file : m_viewModel->paginatedFiles())
            rowColumn->addWidget(buildFileRow(file));
        rows->setLayout(rowColumn);
        m_listArea->addWidget(rows);
        // A single page needs no bar, so the button members then stay null and the list of page
        // buttons empty.
        if (m_viewModel->totalPages() >= 2)
            m_listArea->addWidget(buildPagination());
    }
    setUpdatesEnabled(true);
}

} // namespace tandro::ui
