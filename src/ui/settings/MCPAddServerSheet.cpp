// How the add-server sheet builds its built-in, gallery and manual tabs; it asks before a typed server goes.
#include "ui/settings/MCPAddServerSheet.h"

#include "ui/common/Accessible.h"
#include "ui/common/DraftGuard.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QGridLayout>
#include <QScrollArea>
#include <QStackedLayout>

namespace tandro::ui {

namespace {

// Builds the sheet for choosing a tool server: three pages in a stack, made once by the
// constructor and switched by a segment picker. The parts that change later (built-in card, chips,
// gallery grid, variable rows) are emptied and filled again from member state, so a change sets
// the member first and then calls the matching rebuild. Free helpers filter the gallery, split the
// arguments line and mask values without touching the sheet. Each choice leaves as a signal,
// galleryServerSelected, manualServerAdded or cancelled; nothing is installed or stored here.
FontSpec addSheetFont(TextStyle style, QFont::Weight weight = QFont::Normal, FontDesign design = FontDesign::rounded)
{
    return textStyle(style, weight, design);
}

// The label comes back without a parent. The widget whose layout takes it in becomes its owner, so
// a caller has to place it.
TextLabel *addSheetText(const QString &text, FontSpec font, DynamicColor color)
{
    return new TextLabel(text, font, color);
}

// The label has the stretch, so it takes the width the tick leaves over. Gallery cards pass
// oneLine to hold a long feature to a single line; the built-in card passes false and lets the
// text wrap.
QWidget *addSheetFeatureRow(const QString &feature, qreal symbolSize, int spacing, FontSpec font, DynamicColor symbolColor,
                            DynamicColor textColor, bool oneLine)
{
    auto *row = new QWidget;
    auto *layout = hstack(spacing);
    layout->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), symbolSize, symbolColor));
    auto *label = addSheetText(feature, font, textColor);
    if (oneLine)
        label->setMaxLines(1);
    layout->addWidget(label, 1);
    row->setLayout(layout);
    return row;
}

// The entry's icon on a rounded tile of its colour.
QWidget *addSheetIconTile(const MCPGalleryEntry &entry, int side, qreal symbolSize)
{
    auto *tile = new SettingsIconTile(entry.icon, mcpNamedColor(entry.accentColor), side, symbolSize);
    setScaledFixedSize(tile, {side, side});
    return tile;
}

} // namespace

// These texts label the picker's segments. The switch has no default, so a compiler that checks
// enum switches can point out a tab without a text; the return after it gives a null string for a
// value outside the enum.
QString rawValue(AddServerTab tab)
{
    switch (tab) {
    case AddServerTab::builtIn:
        return QStringLiteral("Built-in");
    case AddServerTab::gallery:
        return QStringLiteral("Gallery");
    case AddServerTab::manual:
        return QStringLiteral("Manual");
    }
    return {};
}

// Both the preview and submitManualServer() go through this one function, which is what keeps the
// shown pieces equal to the emitted ones. Change the splitting here and not in one of the callers.
QStringList splitServerArguments(const QString &line)
{
    return line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The angle quotes make the borders between pieces visible. The line --path "my dir" gives 3
// arguments: ‹--path› ‹"my› ‹dir"›, so the user sees that the quotes did not hold the two words
// together. A line of spaces alone has no pieces and reads "No arguments".
QString serverArgumentsPreview(const QString &line)
{
    const QStringList arguments = splitServerArguments(line);
    if (arguments.isEmpty())
        return QStringLiteral("No arguments");
    QStringList quoted;
    for (const QString &argument : arguments)
        quoted.append(QStringLiteral("\u2039") + argument + QStringLiteral("\u203A"));
    const QString count = arguments.size() == 1 ? QStringLiteral("1 argument") : QStringLiteral("%1 arguments").arg(arguments.size());
    return count + QStringLiteral(": ") + quoted.join(QLatin1Char(' '));
}

// The length is counted in UTF-16 units: a value of 5 units gives 5 bullets, one of 40 gives 12.
// From 12 on, the bullets no longer tell how long the value is.
QString maskedEnvValue(const QString &value)
{
    return QString(qMin<qsizetype>(value.size(), 12), QChar(0x2022));
}

// Starts from the full list and takes one category out, so a category added to
// allMCPServerCategories() gets its chip without a change here. The chips keep the order of that
// list.
QList<MCPServerCategory> galleryCategories()
{
    QList<MCPServerCategory> categories = allMCPServerCategories();
    categories.removeAll(MCPServerCategory::xcodeIntegration);
    return categories;
}

// The candidates are named one by one in the loop, so a new gallery server shows up only when it
// is added there too. Their order is the order of the cards. The built-in entry is left out
// because it has a page of its own.
QList<MCPGalleryServer> filteredGalleryServers(const QString &searchText, std::optional<MCPServerCategory> category)
{
    QList<MCPGalleryServer> result;
    for (MCPGalleryServer server : {MCPGalleryServer::xcodeBuild, MCPGalleryServer::appleDocs, MCPGalleryServer::swiftLens}) {
        const MCPGalleryEntry entry = mcpGalleryEntry(server);
        if (category && entry.category != *category)
            continue;
        // A match in either the name or the description is enough, and an empty search lets every
        // candidate of the category through. The text is not trimmed: "docs " with a space at its
        // end has to be found with that space.
        if (!searchText.isEmpty() && !entry.displayName.contains(searchText, Qt::CaseInsensitive) &&
            !entry.description.contains(searchText, Qt::CaseInsensitive))
            continue;
        result.append(server);
    }
    return result;
}

// The installed ids and the bridge state are stored before any page is built, because
// rebuildBuiltIn() and galleryCard() read them while the pages are being made. Later changes come
// in through the two setters.
AddServerSheet::AddServerSheet(QSet<QString> installedServerIds, bool isMCPBridgeAvailable, QWidget *parent)
    : MCPSheet(QSize(600, 650), parent), m_installed(std::move(installedServerIds)),
      m_bridgeAvailable(isMCPBridgeAvailable)
{
    setWindowTitle(QStringLiteral("Add MCP Server"));
    m_draft = new DraftGuard(this);
    auto *column = vstack();

    auto *header = hstack(0, padding(20));
    auto *title = addSheetText(QStringLiteral("Add MCP Server"), addSheetFont(TextStyle::title2, QFont::Bold),
                               SettingsColors::primaryText);
    title->setWordWrap(false);
    header->addWidget(title);
    header->addStretch();
    auto *close = mcpSymbolButton(QStringLiteral("xmark.circle.fill"), 20, SettingsColors::secondaryText);
    close->setAccessibleName(QStringLiteral("Close"));
    m_close = close;
    connect(close, &QAbstractButton::clicked, this, &AddServerSheet::cancelled);
    header->addWidget(close);
    column->addLayout(header);

    auto *pickerRow = hstack(0, QMargins(20, 0, 20, 0));
    m_tabs = new MCPSegmentPicker({rawValue(AddServerTab::builtIn), rawValue(AddServerTab::gallery),
                                   rawValue(AddServerTab::manual)},
                                  QStringLiteral("Server Source"));
    m_tabs->setCurrentIndex(static_cast<int>(AddServerTab::gallery));
    pickerRow->addWidget(m_tabs);
    pickerRow->addStretch();
    column->addLayout(pickerRow);
    column->addSpacing(12);
    column->addWidget(settingsRule(SettingsColors::divider));

    // The pages are added in the order of AddServerTab, like the picker's segments, since the
    // enumerator's number serves as the index into both: builtIn is 0, gallery 1, manual 2.
    // Changing the order in one of the three places alone would open the wrong page.
    m_pages = new QStackedLayout;
    m_pages->addWidget(buildBuiltInTab());
    m_pages->addWidget(buildGalleryTab());
    m_pages->addWidget(buildManualTab());
    // The picker, the visible page and the default of m_selectedTab have to name the same tab.
    // They are set separately here because the picker's signal is not connected yet.
    m_pages->setCurrentIndex(static_cast<int>(AddServerTab::gallery));
    column->addLayout(m_pages, 1);
    setLayout(column);

    // Connected only after the pages exist: selectTab() uses m_pages, which is still null when the
    // picker gets its first index above.
    connect(m_tabs, &MCPSegmentPicker::currentIndexChanged, this,
            [this](int index) { selectTab(static_cast<AddServerTab>(index)); });
}

// The signal is handed to the guard as a callback, so the guard decides when cancelled goes out.
// This method closes nothing itself and does not call the base class's reject().
void AddServerSheet::reject()
{
    // Escape with a server typed in Manual asks before it is lost.
    m_draft->dismiss([this] { Q_EMIT cancelled(); });
}

// Serves the picker's signal as well as direct callers, so it brings the member, the picker and
// the page into line together. The other pages are only hidden: typed text, the search and the
// chosen category are still there on return.
void AddServerSheet::selectTab(AddServerTab tab)
{
    m_selectedTab = tab;
    m_tabs->setCurrentIndex(static_cast<int>(tab));
    m_pages->setCurrentIndex(static_cast<int>(tab));
}

// An unchanged set returns early, which spares the cards and the focus on their buttons a needless
// rebuild. Otherwise the member is replaced first, since both rebuilds read it. The gallery keeps
// its search text and category, and the manual form is not touched.
void AddServerSheet::setInstalledServerIds(QSet<QString> ids)
{
    if (ids == m_installed)
        return;
    m_installed = std::move(ids);
    rebuildBuiltIn();
    rebuildGallery();
}

// Only the built-in card depends on the bridge, so the gallery is left as it is.
void AddServerSheet::setMCPBridgeAvailable(bool available)
{
    if (available == m_bridgeAvailable)
        return;
    m_bridgeAvailable = available;
    rebuildBuiltIn();
}

// ---- Built-in --------------------------------------------------------------

QWidget *AddServerSheet::buildBuiltInTab()
{
    auto *content = new QWidget;
    // Kept as a member because rebuildBuiltIn() empties and refills this column for as long as the
    // sheet lives. It has to exist before the first call below.
    m_builtInColumn = vstack(16, padding(20));
    content->setLayout(m_builtInColumn);
    rebuildBuiltIn();
    return mcpScrollArea(content);
}

// Makes the banner and the card anew from m_installed and m_bridgeAvailable. Along the way it
// records the badge text and whether the note is shown, so that builtInBadgeText() and
// isRequirementsNoteShown() answer without searching the widgets.
void AddServerSheet::rebuildBuiltIn()
{
    mcpClearLayout(m_builtInColumn);
    auto *banner = new RoundedPanel(mcpIndigo.opacity(0.06), 10);
    banner->setStroke(mcpIndigo.opacity(0.12), 1);
    auto *bannerRow = hstack(10, padding(12));
    bannerRow->addWidget(new SymbolView(QStringLiteral("checkmark.shield.fill"), 14, mcpIndigo));
    bannerRow->addWidget(addSheetText(QStringLiteral("Built-in servers are managed automatically and cannot be removed."),
                                      addSheetFont(TextStyle::caption), SettingsColors::secondaryText),
                         1);
    banner->setLayout(bannerRow);
    m_builtInColumn->addWidget(banner);

    const MCPGalleryEntry entry = mcpGalleryEntry(MCPGalleryServer::xcode);
    const bool installed = m_installed.contains(entry.id);
    const DynamicColor color = mcpNamedColor(entry.accentColor);
    auto *card = new RoundedPanel(SettingsColors::surface, 12);
    card->setStroke(installed ? mcpIndigo.opacity(0.2) : SettingsColors::cardBorder, 1);
    auto *cardColumn = vstack(16, padding(18));
    auto *top = hstack(14);
    top->addWidget(addSheetIconTile(entry, 52, 24), 0, Qt::AlignTop);
    auto *info = vstack(4);
    auto *titleRow = hstack(8);
    titleRow->addWidget(addSheetText(entry.displayName, addSheetFont(TextStyle::body, QFont::DemiBold), SettingsColors::primaryText));
    // Emptied first, because an available server that is not installed sets no badge below;
    // without this, the text of the previous state would remain. Being installed is tested before
    // the bridge, so "Active" takes precedence over "Unavailable".
    m_builtInBadge.clear();
    if (installed) {
        m_builtInBadge = QStringLiteral("Active");
        titleRow->addWidget(mcpBadge(m_builtInBadge, SettingsColors::success, SettingsColors::success.opacity(0.12), 8, 3,
                                     QStringLiteral("checkmark"), addSheetFont(TextStyle::caption2, QFont::DemiBold)));
    } else if (!m_bridgeAvailable) {
        m_builtInBadge = QStringLiteral("Unavailable");
        titleRow->addWidget(mcpBadge(m_builtInBadge, SettingsColors::secondaryText, SystemColors::secondary.opacity(0.1), 8,
                                     3, QStringLiteral("exclamationmark.triangle.fill"),
                                     addSheetFont(TextStyle::caption2, QFont::DemiBold)));
    }
    titleRow->addStretch();
    info->addLayout(titleRow);
    info->addWidget(addSheetText(entry.description, addSheetFont(TextStyle::caption), SettingsColors::secondaryText));
    top->addLayout(info, 1);
    cardColumn->addLayout(top);
    auto *features = vstack(8);
    for (const QString &feature : entry.features)
        features->addWidget(addSheetFeatureRow(feature, 12, 8, addSheetFont(TextStyle::caption), color,
                                               SettingsColors::primaryText, false));
    cardColumn->addLayout(features);
    // The note follows the bridge alone, not the installed state. An installed server without the
    // bridge therefore shows the "Active" badge and the requirements together.
    m_requirementsShown = !m_bridgeAvailable;
    if (m_requirementsShown) {
        auto *note = new RoundedPanel(SystemColors::secondary.opacity(0.06), 8);
        auto *noteRow = hstack(8, padding(10));
        noteRow->addWidget(new SymbolView(QStringLiteral("info.circle"), 12, SettingsColors::secondaryText));
        noteRow->addWidget(addSheetText(QStringLiteral("Requires ") + entry.requirements.join(QStringLiteral(", ")),
                                        addSheetFont(TextStyle::caption), SettingsColors::secondaryText),
                           1);
        note->setLayout(noteRow);
        cardColumn->addWidget(note);
    }
    card->setLayout(cardColumn);
    m_builtInColumn->addWidget(card);
    // Takes up the height left below the card and so keeps it at the top. It is part of the column
    // that gets cleared, so each rebuild adds it again.
    m_builtInColumn->addStretch();
}

// ---- Gallery ---------------------------------------------------------------

QWidget *AddServerSheet::buildGalleryTab()
{
    auto *tab = new QWidget;
    auto *column = vstack();
    auto *searchRow = hstack(0, padding(20, 16));
    m_search = new MCPSearchField(QStringLiteral("Search servers..."));
    searchRow->addWidget(m_search);
    column->addLayout(searchRow);
    m_chipRow = hstack(8, QMargins(20, 0, 20, 0));
    column->addLayout(m_chipRow);
    column->addSpacing(16);
    column->addWidget(settingsRule(SettingsColors::divider));
    auto *gridHost = new QWidget;
    auto *gridColumn = vstack(0, padding(16));
    m_grid = new QGridLayout;
    m_grid->setHorizontalSpacing(12);
    m_grid->setVerticalSpacing(12);
    // Equal stretch for both columns lets two cards in a row share the width evenly, whatever
    // their texts ask for.
    m_grid->setColumnStretch(0, 1);
    m_grid->setColumnStretch(1, 1);
    gridColumn->addLayout(m_grid);
    gridColumn->addStretch();
    gridHost->setLayout(gridColumn);
    column->addWidget(mcpScrollArea(gridHost), 1);
    tab->setLayout(column);
    // Every edit of the search text filters again. The chips are left alone, since they depend on
    // the category only.
    connect(m_search, &MCPSearchField::textChanged, this, [this] { rebuildGallery(); });
    // Both calls need what was made above: the chips go into m_chipRow, while the gallery reads
    // m_search and fills m_grid.
    rebuildChips();
    rebuildGallery();
    return tab;
}

// Looks up by the same key that rebuildChips() inserts with. A category without a chip, such as
// xcodeIntegration, gives nullptr, so callers test the result. The pointer is good only until the
// next rebuild of the chips.
QAbstractButton *AddServerSheet::categoryChip(std::optional<MCPServerCategory> category) const
{
    return m_chips.value(category ? static_cast<int>(*category) : -1);
}

void AddServerSheet::selectCategory(std::optional<MCPServerCategory> category)
{
    // The chips are made anew: the focus stays on the chosen one.
    bool chipFocused = false;
    for (QAbstractButton *chip : std::as_const(m_chips))
        chipFocused |= chip->hasFocus();
    // There is no early return for an unchanged category. Clicking the chosen chip switches its
    // checked state off, as with any checkable button, and the rebuild sets it on again.
    m_selectedCategory = category;
    rebuildChips();
    rebuildGallery();
    if (QAbstractButton *chosen = categoryChip(category); chosen && chipFocused)
        chosen->setFocus(Qt::OtherFocusReason);
}

// Draws the row from galleryCategories() and m_selectedCategory, with "All" in front. The map is
// cleared along with the layout so that it holds no pointers to chips that are gone.
void AddServerSheet::rebuildChips()
{
    mcpClearLayout(m_chipRow);
    m_chips.clear();
    QList<std::optional<MCPServerCategory>> chips{std::nullopt};
    for (MCPServerCategory category : galleryCategories())
        chips.append(category);
    for (const std::optional<MCPServerCategory> &category : chips) {
        // Two empty optionals compare equal, so "All" counts as chosen exactly when no category is
        // selected.
        const bool chosen = category == m_selectedCategory;
        const QString text = category ? rawValue(*category) : QStringLiteral("All");
        auto *chip = mcpTextButton(text, addSheetFont(TextStyle::caption, chosen ? QFont::DemiBold : QFont::Medium),
                                   chosen ? ThemeColors::textOnAccent : SystemColors::secondary, 12, 6);
        chip->setBackground(chosen ? ThemeColors::accent : SystemColors::secondary.opacity(0.1), 999);
        // One category at a time: read as radio buttons.
        chip->setCheckable(true);
        chip->setChecked(chosen);
        setAccessibleRole(chip, QAccessible::RadioButton);
        connect(chip, &QAbstractButton::clicked, this, [this, category] {
            // Deferred: the chip that was pressed is rebuilt.
            QMetaObject::invokeMethod(this, [this, category] { selectCategory(category); }, Qt::QueuedConnection);
        });
        m_chips.insert(category ? static_cast<int>(*category) : -1, chip);
        m_chipRow->addWidget(chip);
    }
    m_chipRow->addStretch();
}

// Builds one card from the entry and the installed set. An installed server gets a badge and no
// button, so it has no place in m_installButtons and installButton() returns nullptr for it.
QWidget *AddServerSheet::galleryCard(const MCPGalleryEntry &entry)
{
    const DynamicColor color = mcpNamedColor(entry.accentColor);
    const bool installed = m_installed.contains(entry.id);
    auto *card = new RoundedPanel(SettingsColors::surface, 12);
    card->setStroke(SettingsColors::cardBorder, 1);
    card->setMinimumHeight(200);
    card->setAccessibleName(entry.displayName);
    auto *column = vstack(12, padding(14));
    auto *top = hstack();
    top->addWidget(addSheetIconTile(entry, 44, 20), 0, Qt::AlignTop);
    top->addStretch();
    if (installed)
        top->addWidget(mcpBadge(QStringLiteral("Installed"), SettingsColors::successText, SettingsColors::success.opacity(0.12),
                                6, 3, QStringLiteral("checkmark"), addSheetFont(TextStyle::caption2, QFont::DemiBold)),
                       0, Qt::AlignTop);
    column->addLayout(top);
    column->addWidget(addSheetText(entry.displayName, addSheetFont(TextStyle::callout, QFont::DemiBold),
                                   SettingsColors::primaryText));
    auto *features = vstack(5);
    // At most three features are shown, to keep the card compact; a shorter list is taken whole.
    // The built-in card lists all of its features.
    for (const QString &feature : entry.features.mid(0, 3))
        features->addWidget(addSheetFeatureRow(feature, 10, 6, addSheetFont(TextStyle::caption2), color,
                                               SettingsColors::secondaryText, true));
    column->addLayout(features);
    column->addStretch();
    if (!installed) {
        auto *install = mcpFilledButton(QStringLiteral("plus"), 10, QStringLiteral("Install"),
                                        addSheetFont(TextStyle::caption, QFont::DemiBold), textOnFill(color), color,
                                        14, 8, 4, 8);
        // Three cards, three buttons: each names what it installs.
        install->setAccessibleName(QStringLiteral("Install ") + entry.displayName);
        // The entry is only borrowed for this call, while the button's handler runs much later.
        // The handler therefore captures its own copy of the server value.
        const MCPGalleryServer server = entry.server;
        connect(install, &QAbstractButton::clicked, this, [this, server] { Q_EMIT galleryServerSelected(server); });
        m_installButtons.insert(entry.server, install);
        column->addWidget(install);
    }
    card->setLayout(column);
    return card;
}

// Runs after a change of the search text, the category or the installed set, and reads all three
// afresh. The button map is emptied before the cards are made, because galleryCard() fills it
// again for the servers now shown.
void AddServerSheet::rebuildGallery()
{
    mcpClearLayout(m_grid);
    m_installButtons.clear();
    m_shownGallery = filteredGalleryServers(m_search->text(), m_selectedCategory);
    // Two cards to a row, filled from left to right: index 0 goes to row 0, column 0, index 1 to
    // row 0, column 1, and index 2 to row 1, column 0.
    for (int i = 0; i < m_shownGallery.size(); ++i)
        m_grid->addWidget(galleryCard(mcpGalleryEntry(m_shownGallery[i])), i / 2, i % 2);
}

// ---- Manual ----------------------------------------------------------------

QWidget *AddServerSheet::buildManualTab()
{
    auto *tab = new QWidget;
    auto *outer = vstack();
    auto *content = new QWidget;
    auto *column = vstack(20, padding(20));

    auto *example = vstack(8);
    example->addWidget(addSheetText(QStringLiteral("Example Configuration"), addSheetFont(TextStyle::caption, QFont::DemiBold),
                                    SettingsColors::secondaryText));
    auto *exampleBox = new RoundedPanel(SystemColors::secondary.opacity(0.06), 6);
    auto *exampleRow = hstack(0, padding(10));
    exampleRow->addWidget(addSheetText(QStringLiteral("npx -y @modelcontextprotocol/server-github"),
                                       addSheetFont(TextStyle::caption, QFont::Normal, FontDesign::monospaced),
                                       SettingsColors::primaryText));
    exampleBox->setLayout(exampleRow);
    example->addWidget(exampleBox);
    column->addLayout(example);
    column->addWidget(settingsRule(SettingsColors::divider));

    // Adds a labelled field to the end of the column and returns it. The handler reaches fields
    // and buttons that do not exist yet at this point, which works because it first runs when a
    // text changes, after the page is complete.
    const auto fieldGroup = [&](const QString &label, const QString &placeholder) {
        auto *group = vstack(6);
        group->addWidget(addSheetText(label, addSheetFont(TextStyle::caption, QFont::DemiBold), SettingsColors::secondaryText));
        QLineEdit *field = mcpPlainField(placeholder, addSheetFont(TextStyle::callout, QFont::Normal, FontDesign::monospaced));
        field->setAccessibleName(label);
        group->addWidget(mcpBoxedField(field, 10, SettingsColors::surface, SettingsColors::fieldBorder));
        column->addLayout(group);
        connect(field, &QLineEdit::textChanged, this, [this] { refreshManualButtons(); });
        return field;
    };
    m_name = fieldGroup(QStringLiteral("Server Name"), QStringLiteral("e.g., my-server"));
    m_command = fieldGroup(QStringLiteral("Command"), QStringLiteral("e.g., npx, uvx, python"));
    m_args = fieldGroup(QStringLiteral("Arguments"), QStringLiteral("e.g., -y @modelcontextprotocol/server-github"));
    // The line is split at spaces only; the preview shows the pieces as they will be passed.
    m_argsPreview = addSheetText(serverArgumentsPreview({}), addSheetFont(TextStyle::caption, QFont::Normal, FontDesign::monospaced),
                                 SettingsColors::tertiaryText);
    // Puts the preview into the group of the Arguments field, which is the last item of the column
    // because fieldGroup() has just added it. Anything added to the column in between would send
    // the preview to the wrong place, or leave no layout to call.
    column->itemAt(column->count() - 1)->layout()->addWidget(m_argsPreview);
    connect(m_args, &QLineEdit::textChanged, this,
            [this](const QString &line) { m_argsPreview->setText(serverArgumentsPreview(line)); });

    auto *env = vstack(12);
    // The header and the rows below it are layouts without content for now. rebuildEnvRows() fills
    // them at the end of this method and again after each change of the list.
    m_envHeader = hstack();
    env->addLayout(m_envHeader);
    m_envRows = vstack(12);
    env->addLayout(m_envRows);
    auto *entry = hstack(8);
    const FontSpec entryFont = addSheetFont(TextStyle::caption, QFont::Normal, FontDesign::monospaced);
    m_envKey = mcpPlainField(QStringLiteral("KEY"), entryFont);
    m_envKey->setAccessibleName(QStringLiteral("Environment Variable Name"));
    auto *keyBox = mcpBoxedField(m_envKey, 8, SettingsColors::surface, SystemColors::clear, 6);
    setScaledFixedWidth(keyBox, 100);
    entry->addWidget(keyBox);
    m_envValue = mcpPlainField(QStringLiteral("value"), entryFont);
    m_envValue->setAccessibleName(QStringLiteral("Environment Variable Value"));
    entry->addWidget(mcpBoxedField(m_envValue, 8, SettingsColors::surface, SystemColors::clear, 6), 1);
    m_addEnv = mcpSymbolButton(QStringLiteral("plus.circle.fill"), 18, ThemeColors::accent);
    m_addEnv->setAccessibleName(QStringLiteral("Add Environment Variable"));
    entry->addWidget(m_addEnv);
    env->addLayout(entry);
    column->addLayout(env);
    column->addStretch();
    content->setLayout(column);
    outer->addWidget(mcpScrollArea(content), 1);
    outer->addWidget(settingsRule(SettingsColors::divider));

    // The footer belongs to the outer column and not to the scrolled content, so Cancel and Add
    // Server stay in view however many variables are listed.
    auto *footer = hstack(8, padding(20));
    footer->addStretch();
    auto *cancel = mcpTextButton(QStringLiteral("Cancel"), addSheetFont(TextStyle::callout, QFont::Medium),
                                 SettingsColors::secondaryText, 16, 8);
    m_cancel = cancel;
    footer->addWidget(cancel);
    m_addServer = mcpFilledButton({}, 0, QStringLiteral("Add Server"), addSheetFont(TextStyle::callout, QFont::DemiBold),
                                  ThemeColors::textOnAccent, ThemeColors::accent, 20, 8, 0);
    m_addServer->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    footer->addWidget(m_addServer);
    outer->addLayout(footer);
    tab->setLayout(outer);

    connect(m_envKey, &QLineEdit::textChanged, this, [this] { refreshManualButtons(); });
    connect(m_envValue, &QLineEdit::textChanged, this, [this] { refreshManualButtons(); });
    connect(m_addEnv, &QAbstractButton::clicked, this, [this] { addEnvironmentVariable(); });
    connect(cancel, &QAbstractButton::clicked, this, &AddServerSheet::cancelled);
    connect(m_addServer, &QAbstractButton::clicked, this, [this] { submitManualServer(); });
    rebuildEnvRows();
    // Sets the first state of both buttons, since no text has changed yet to trigger it. It has to
    // come after the last field and button are made.
    refreshManualButtons();
    return tab;
}

QString AddServerSheet::argumentsPreviewText() const { return m_argsPreview->text(); }

// Only the name and the command are required, and only emptiness is tested. Arguments and
// environment variables may be left out.
bool AddServerSheet::isManualFormValid() const { return !m_name->text().isEmpty() && !m_command->text().isEmpty(); }

// Works out both buttons from the current texts, so it can be called at any time and in any order.
// Each of the five text fields of the form calls it on an edit.
void AddServerSheet::refreshManualButtons()
{
    mcpSetActionEnabled(m_addServer, isManualFormValid());
    mcpSetActionEnabled(m_addEnv, !m_envKey->text().isEmpty() && !m_envValue->text().isEmpty());
}

// Tests the fields itself, because it is public and can be reached without the button. The pair is
// stored before the fields are cleared, as clearing erases the texts it is made of. A key already
// in the list gets a second row; the two are merged only on submitting.
void AddServerSheet::addEnvironmentVariable()
{
    if (m_envKey->text().isEmpty() || m_envValue->text().isEmpty())
        return;
    m_envVars.append({m_envKey->text(), m_envValue->text()});
    m_envKey->clear();
    m_envValue->clear();
    rebuildEnvRows();
    refreshManualButtons();
}

// Rows call in through the event queue, so the index is checked against the list as it is now, and
// one out of range does nothing. The buttons need no refresh, since they depend on the text fields
// alone.
void AddServerSheet::removeEnvironmentVariable(int index)
{
    if (index < 0 || index >= m_envVars.size())
        return;
    m_envVars.removeAt(index);
    rebuildEnvRows();
}

// Sends the fields as they stand together with the pairs in m_envVars; a pair still being typed in
// the entry fields is not part of it. With A=1 and then A=2 in the list, two rows are shown but
// the signal carries only A=2.
void AddServerSheet::submitManualServer()
{
    // A key added twice: the later value wins.
    QMap<QString, QString> env;
    for (const auto &[key, value] : std::as_const(m_envVars))
        env.insert(key, value);
    Q_EMIT manualServerAdded(m_name->text(), m_command->text(), splitServerArguments(m_args->text()), env);
}

// Builds the texts from the list and not from the widgets, with the same mask as the rows, so the
// plain value does not get out this way.
QStringList AddServerSheet::envRowTexts() const
{
    QStringList rows;
    for (const auto &[key, value] : m_envVars)
        rows.append(key + QStringLiteral(" = ") + maskedEnvValue(value));
    return rows;
}

QString AddServerSheet::envHeaderText() const { return m_envHeaderText; }

// Has to run after every change of m_envVars: the header's count, the rows and the positions held
// by the remove buttons all come from the list as it was at the last call.
void AddServerSheet::rebuildEnvRows()
{
    mcpClearLayout(m_envHeader);
    m_envHeader->addWidget(addSheetText(QStringLiteral("Environment Variables"),
                                        addSheetFont(TextStyle::caption, QFont::DemiBold), SettingsColors::secondaryText));
    m_envHeader->addStretch();
    if (m_envVars.isEmpty()) {
        m_envHeaderText = QStringLiteral("Optional");
        m_envHeader->addWidget(addSheetText(m_envHeaderText, addSheetFont(TextStyle::caption), SettingsColors::tertiaryText));
    } else {
        m_envHeaderText = QString::number(m_envVars.size());
        m_envHeader->addWidget(mcpBadge(m_envHeaderText, ThemeColors::textOnAccent, ThemeColors::accent, 6, 2, {},
                                        addSheetFont(TextStyle::caption2, QFont::DemiBold)));
    }

    mcpClearLayout(m_envRows);
    for (int i = 0; i < m_envVars.size(); ++i) {
        auto *row = new RoundedPanel(SystemColors::secondary.opacity(0.06), 6);
        auto *layout = hstack(8, padding(8));
        layout->addWidget(addSheetText(m_envVars[i].first, addSheetFont(TextStyle::caption, QFont::Medium, FontDesign::monospaced),
                                       SystemColors::primary));
        layout->addWidget(addSheetText(QStringLiteral("="), addSheetFont(TextStyle::caption), SettingsColors::tertiaryText));
        layout->addWidget(addSheetText(maskedEnvValue(m_envVars[i].second),
                                       addSheetFont(TextStyle::caption, QFont::Normal, FontDesign::monospaced),
                                       SettingsColors::secondaryText));
        layout->addStretch();
        auto *remove = mcpSymbolButton(QStringLiteral("xmark.circle.fill"), 14, SettingsColors::error);
        remove->setAccessibleName(QStringLiteral("Remove ") + m_envVars[i].first);
        // The handler keeps the row's position, which stays right because every removal rebuilds
        // all rows with new numbers. The call is queued since the rebuild takes away the very
        // button whose click is still being handled.
        connect(remove, &QAbstractButton::clicked, this, [this, i] {
            QMetaObject::invokeMethod(this, [this, i] { removeEnvironmentVariable(i); }, Qt::QueuedConnection);
        });
        layout->addWidget(remove);
        row->setLayout(layout);
        m_envRows->addWidget(row);
    }
}

} // namespace tandro::ui
