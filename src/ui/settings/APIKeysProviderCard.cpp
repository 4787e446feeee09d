// How a provider's card is built and drawn: its mark, header, key entry, model rows and round buttons.
#include "ui/settings/APIKeysProviderCard.h"
#include "ui/common/Accessible.h"
#include "ui/common/ProviderLogo.h"

#include "base/Async.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"
#include "ui/models/APIKeysSettingsViewModel.h"
#include "ui/settings/ProvidersWidgets.h"

#include <QLineEdit>
#include <QPainter>

namespace tandro::ui {

namespace {

// Builds and redraws one provider's card from the view model's record. The constructor makes the
// permanent header, then refresh() brings the rest in line: it updates the header, replaces the
// status widget when its text changes, and rebuilds the detail area when the string from
// structure() changes. Input goes the other way: clicks and typing call the view model or the
// page's callbacks, and the card shows the result at its next refresh(). The pointers to detail
// widgets are null while the card is closed, so code that uses them checks first.
FontSpec cardFont(TextStyle style, QFont::Weight weight = QFont::Normal, FontDesign design = FontDesign::rounded)
{
    return textStyle(style, weight, design);
}

// The colour of the link to the provider's key page. The return after the switch covers a value
// that no case names, so the function has a result for it too.
DynamicColor keyPageLinkColor(AIProvider provider)
{
    switch (provider) {
    case AIProvider::openAI:
        return SystemColors::green;
    case AIProvider::anthropic:
        return SystemColors::orange;
    case AIProvider::gemini:
        return SystemColors::blue;
    case AIProvider::openRouter:
    case AIProvider::custom:
        return SystemColors::purple;
    }
    return SystemColors::purple;
}

// The provider's mark in a circle filled with the secondary colour at 10%.
class APIKeysProviderMark : public QWidget {
public:
    explicit APIKeysProviderMark(AIProvider provider) : m_provider(provider) { setScaledFixedSize(this, {32, 32}); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The colour is resolved here, at paint time, and not stored in the constructor, so a
        // repaint after an appearance change uses the new one.
        painter.setBrush(SystemColors::secondary.opacity(0.1).current());
        painter.drawEllipse(QRectF(rect()));
        // The provider's mark at 18 points (grown with the type scale, as
        // the circle is), centred in the circle.
        const qreal markSize = 18 * typeScale();
        // Half of what the mark leaves free goes on each side: at a type scale of 1 the circle is
        // 32 wide and the mark 18, so the canvas starts at (32 - 18) / 2 = 7. QRectF keeps the
        // fractions that other scales give.
        const QRectF canvas((width() - markSize) / 2, (height() - markSize) / 2, markSize, markSize);
        ProviderLogo::paintMark(painter, m_provider, canvas);
    }

private:
    AIProvider m_provider;
};

// Only a count of 1 takes the singular: 0 gives "0 models", 1 gives "1 model", 2 gives "2 models".
QString modelCountText(qsizetype count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" model") : QStringLiteral(" models"));
}

// A round icon button (edit, delete of a model row).
SettingsContentButton *roundIconButton(const QString &symbol, DynamicColor color, DynamicColor fill,
                                       const QString &name)
{
    // Created without a parent; the layout the caller adds it to takes it over.
    auto *button = new SettingsContentButton;
    // The button shows only a symbol, so this name is what a screen reader can say, and also what
    // button() searches for.
    button->setAccessibleName(name);
    // A radius of 14 is half the side of 28, which turns the square into a circle.
    button->setBackground(fill, 14);
    setScaledFixedSize(button, {28, 28});
    auto *row = hstack(0);
    auto *icon = new SymbolView(symbol, 12, color);
    // The icon's frame is as large as the button, so the symbol sits in the middle without
    // margins.
    icon->setFrame({28, 28});
    row->addWidget(icon);
    button->setLayout(row);
    return button;
}

} // namespace

// The view model is kept by reference and not owned, so it must stay alive for as long as the card
// handles clicks or is refreshed.
APIKeysProviderCard::APIKeysProviderCard(AIProvider provider, APIKeysSettingsViewModel &viewModel,
                                         APIKeysCardActions actions, QWidget *parent)
    : QWidget(parent), m_provider(provider), m_viewModel(viewModel), m_actions(std::move(actions))
{
    setAccessibleName(rawValue(provider));
    auto *outer = vstack(0);
    m_frame = new RoundedPanel(ThemeColors::surface, 12);
    outer->addWidget(m_frame);
    setLayout(outer);
    // This column holds the header and, below it, the detail area that buildDetail() appends while
    // the card is open.
    m_frameColumn = vstack(0);
    m_frame->setLayout(m_frameColumn);

    auto *header = new SettingsContentButton;
    header->setAccessibleName(rawValue(provider));
    auto *row = hstack(12, padding(16, 12));
    row->addWidget(new APIKeysProviderMark(provider));
    auto *titles = vstack(2);
    auto *name = new TextLabel(rawValue(provider), cardFont(TextStyle::body, QFont::DemiBold), ThemeColors::textPrimary);
    name->setWordWrap(false);
    titles->addWidget(name);
    m_subtitle = new TextLabel({}, cardFont(TextStyle::caption), SettingsColors::secondaryText);
    m_subtitle->setMaxLines(1);
    titles->addWidget(m_subtitle);
    row->addLayout(titles, 1);
    // An empty slot at the header's right end. refresh() puts the current status widget here, so
    // replacing it leaves the rest of the header alone.
    m_headerStatusSlot = vstack(0);
    row->addLayout(m_headerStatusSlot);
    header->setLayout(row);
    connect(header, &QAbstractButton::clicked, this, [this] {
        // A click on the open card clears the expanded provider, and a click on a closed one names
        // this provider. The card itself does not change here; it follows in refresh().
        m_viewModel.setExpandedProvider(isOpen() ? std::nullopt : std::optional<AIProvider>(m_provider));
    });
    m_header = header;
    m_frameColumn->addWidget(header);
    // Comes last because refresh() uses the widgets made above and shows the subtitle. By now the
    // subtitle has a parent through the header's layout; shown without one, it would open as a
    // window of its own.
    refresh();
}

// The view model holds a single expanded provider, so opening one card closes the one that was
// open before. With no expanded provider the comparison is false for each card.
bool APIKeysProviderCard::isOpen() const { return m_viewModel.expandedProvider() == m_provider; }

// Empty while the card is open, since refresh() hides the label then. isHidden() reads the label's
// own state, so the answer is also right before the window is shown, when isVisible() would still
// be false.
QString APIKeysProviderCard::subtitle() const { return m_subtitle->isHidden() ? QString() : m_subtitle->text(); }

QString APIKeysProviderCard::statusText() const { return m_statusText; }

// A fingerprint of what decides which widgets the detail area has; refresh() rebuilds that area
// when it changes. A closed, inactive card with a hidden key and no models gives "000", and
// opening it gives "100". Anything the detail area shows only at build time must be included here,
// or a change to it would not appear. The key's text is left out on purpose: refresh() updates the
// field in place.
QString APIKeysProviderCard::structure() const
{
    const ProviderConfig record = m_viewModel.config(m_provider);
    QString key = QString::number(isOpen()) + QString::number(record.showApiKey) + QString::number(record.isActive());
    for (const AIModelConfiguration &model : record.modelConfigurations)
        key += model.id.toString() + model.name + model.modelId + model.baseURL + QString::number(model.maxOutputTokens);
    return key;
}

// Can be called at any time and as often as needed: the header's texts and colours are set anew,
// while the status widget and the detail area are replaced only when they differ. refreshActions()
// runs last so that freshly built buttons get their state as well.
void APIKeysProviderCard::refresh()
{
    const ProviderConfig record = m_viewModel.config(m_provider);
    const bool open = isOpen();
    setAccessibleExpanded(m_header, open);
    m_frame->setStroke(open ? SystemColors::secondary.opacity(0.3) : SettingsColors::cardBorder, 1);

    // The subtitle belongs to the closed card; once open, the detail area takes over what it said.
    m_subtitle->setVisible(!open);
    const bool active = record.isActive();
    // An active provider shows its masked key, in a monospaced font; an inactive one shows its
    // description in the rounded font.
    m_subtitle->setFontSpec(cardFont(TextStyle::caption, QFont::Normal, active ? FontDesign::monospaced : FontDesign::rounded));
    m_subtitle->setText(active ? record.maskedApiKey() : providerDescription(m_provider));

    QString status;
    QString symbol;
    DynamicColor color = SettingsColors::secondaryText;
    // The order of the cases matters. Loading wins over whatever the record holds, and an inactive
    // record is never shown as verified. The custom provider is handled before isVerified is
    // looked at, because it reports its number of models instead, such as "2 models".
    if (m_viewModel.isLoading(m_provider)) {
        status = QStringLiteral("Loading");
    } else if (!active) {
        status = QStringLiteral("Not configured");
    } else if (m_provider == AIProvider::custom) {
        status = modelCountText(record.modelConfigurations.size());
        symbol = QStringLiteral("checkmark.circle.fill");
        color = SystemColors::greenText;
    } else if (record.isVerified) {
        status = QStringLiteral("Active");
        symbol = QStringLiteral("checkmark.circle.fill");
        color = SystemColors::greenText;
    } else {
        status = QStringLiteral("Not tested");
        symbol = QStringLiteral("exclamationmark.circle.fill");
        color = SystemColors::orange;
    }
    // Comparing the text is enough, because symbol and colour follow from the same case as the
    // text. Each case sets a non-empty text while m_statusText starts empty, so the first call
    // creates the widget.
    if (status != m_statusText) {
        m_statusText = status;
        if (m_status)
            m_status->deleteLater();
        // Loading has to be tested before the symbol: "Loading" and "Not configured" both leave
        // the symbol empty, but only the first gets a spinner.
        if (m_viewModel.isLoading(m_provider)) {
            m_status = new SettingsSpinner(Clock::system(), SettingsColors::secondaryText);
            m_status->setAccessibleName(status);
        } else if (symbol.isEmpty()) {
            auto *label = new TextLabel(status, cardFont(TextStyle::caption, QFont::Medium), SettingsColors::secondaryText);
            label->setWordWrap(false);
            m_status = label;
        } else {
            m_status = providersBadge(symbol, status, color, color.opacity(0.1));
        }
        m_headerStatusSlot->addWidget(m_status);
    }

    const QString shape = structure();
    // With an unchanged shape the widgets stay, and with them the focus and the cursor of someone
    // typing a key.
    if (shape != m_structure) {
        m_structure = shape;
        if (m_detail) {
            // A click inside the detail area can lead here while that button's handler is still
            // running, so the widgets are deleted later, from the event loop. Hiding them first
            // keeps the old area from showing next to the new one until then.
            m_detail->hide();
            m_detail->deleteLater();
            m_detail = nullptr;
            // These pointed into the old detail area. They must be null before the code below
            // tests them, since a closed card or the custom provider does not set them again.
            m_keyField = nullptr;
            m_eye = nullptr;
            m_test = nullptr;
            m_save = nullptr;
            m_elements.clear();
        }
        // A closed card stops here with no detail area; opening it changes the first digit of the
        // shape and leads back to buildDetail().
        if (open)
            buildDetail();
    }
    // Set only when different, because setText() moves the cursor to the end and would disturb
    // typing in the middle of a key.
    if (m_keyField && m_keyField->text() != record.apiKey)
        m_keyField->setText(record.apiKey);
    refreshActions();
}

// Sets what can be used right now, without building or removing widgets. Test and Save exist only
// on an open card of a provider other than custom, hence the null checks.
void APIKeysProviderCard::refreshActions()
{
    const ProviderConfig record = m_viewModel.config(m_provider);
    const bool loading = m_viewModel.isLoading(m_provider);
    if (m_keyField)
        m_keyField->setReadOnly(loading);
    if (m_test) {
        // Test needs a loaded, configured record and no test under way. The testing flag names no
        // provider, so a test started from one card also makes this button busy on another card
        // opened meanwhile.
        m_test->setAvailable(!loading && record.isConfigured() && !m_viewModel.isTestingConnection());
        m_test->setBusy(m_viewModel.isTestingConnection());
    }
    if (m_save) {
        // The same rule as for Test, but with the saving flag: a running test does not block Save,
        // nor a running save Test.
        m_save->setAvailable(!loading && record.isConfigured() && !m_viewModel.isSaving());
        m_save->setBusy(m_viewModel.isSaving());
    }
    // Test and Save are skipped because their stricter conditions were applied above, and enabling
    // them here could undo that. The header lies outside m_detail, so the card can still be closed
    // during a load.
    if (m_detail) {
        // Every other button of the card waits for the load as well.
        for (auto *button : m_detail->findChildren<SettingsContentButton *>())
            if (button != m_test && button != m_save)
                button->setEnabled(!loading);
    }
}

// Builds the open content from top to bottom and notes each part's name in m_elements in the same
// order. A provider without custom models gives "key", "divider", "actions". Call it only when
// m_detail is null, as refresh() ensures; otherwise a second area would be added below the first.
void APIKeysProviderCard::buildDetail()
{
    m_detail = new QWidget;
    auto *outer = vstack(0);
    outer->addWidget(settingsRule(SettingsColors::divider));
    auto *column = vstack(16, padding(16));
    outer->addLayout(column);
    m_detail->setLayout(outer);
    const ProviderConfig record = m_viewModel.config(m_provider);

    // The custom provider has no key entry of its own; a note explains that the address, model
    // identifier and key are configured with each model.
    if (m_provider == AIProvider::custom) {
        m_elements << QStringLiteral("note");
        auto *note = new RoundedPanel(SystemColors::blue.opacity(0.08), 8);
        note->setStroke(SystemColors::blue.opacity(0.2), 1);
        auto *row = hstack(10, padding(12));
        auto *bulb = new SymbolView(QStringLiteral("lightbulb.fill"), 13, SystemColors::blue);
        row->addWidget(bulb, 0, Qt::AlignTop);
        row->addWidget(new TextLabel(
                           QStringLiteral("Add custom chat models that follow the OpenAI API specification. Configure "
                                          "the base URL, model identifier, and API key (if required) to integrate "
                                          "your own AI models."),
                           cardFont(TextStyle::caption), SettingsColors::secondaryText),
                       1);
        note->setLayout(row);
        column->addWidget(note);
    } else {
        buildKeySection(column);
    }
    if (supportsCustomModels(m_provider)) {
        // Without models the whole section is left out, heading and count included, and only the
        // add button shows.
        if (!record.modelConfigurations.isEmpty())
            buildModels(column);
        m_elements << QStringLiteral("add model");
        auto *add = new ProvidersTintedButton(QStringLiteral("plus.circle.fill"), QStringLiteral("Add Model"),
                                              ThemeColors::accentText);
        // No model is passed, which tells the page to add one; the edit buttons in buildModels()
        // pass theirs.
        connect(add, &QAbstractButton::clicked, this, [this] {
            if (m_actions.openModelSheet)
                m_actions.openModelSheet(m_provider, std::nullopt);
        });
        column->addWidget(add);
    }
    m_elements << QStringLiteral("divider");
    column->addWidget(settingsRule(SettingsColors::divider));
    if (m_provider == AIProvider::custom) {
        // Delete All appears only while the custom provider is active. isActive() is part of
        // structure(), so the footer comes and goes with a rebuild.
        if (record.isActive()) {
            m_elements << QStringLiteral("footer");
            auto *footer = hstack(12);
            footer->addWidget(new TextLabel(QStringLiteral("Models are saved automatically when added"),
                                            cardFont(TextStyle::caption), SettingsColors::secondaryText),
                              1);
            auto *deleteAll = new ProvidersTintedButton(QStringLiteral("trash"), QStringLiteral("Delete All"),
                                                        SystemColors::red);
            connect(deleteAll, &QAbstractButton::clicked, this, [this] {
                spawn(m_viewModel.deleteConfiguration(AIProvider::custom), QStringLiteral("delete custom models"));
            });
            footer->addWidget(deleteAll);
            column->addLayout(footer);
        }
    } else {
        buildKeyActions(column);
    }
    // Appended after the header. This also gives the area its parent, so it shows and is destroyed
    // with the card.
    m_frameColumn->addWidget(m_detail);
}

// Builds the key entry and, where the provider has a key page, the link to it. Sets m_keyField and
// m_eye, which refresh() clears again when it drops the detail area.
void APIKeysProviderCard::buildKeySection(QVBoxLayout *column)
{
    m_elements << QStringLiteral("key");
    auto *section = vstack(8);
    section->addWidget(new TextLabel(QStringLiteral("API Key"), cardFont(TextStyle::callout, QFont::DemiBold),
                                     ThemeColors::textPrimary));
    const ProviderConfig record = m_viewModel.config(m_provider);
    auto *box = new RoundedPanel(ThemeColors::surface, 8);
    box->setStroke(SettingsColors::fieldBorder, 1);
    auto *row = hstack(0, QMargins(10, 2, 2, 2));
    m_keyField = new QLineEdit;
    m_keyField->setAccessibleName(QStringLiteral("API Key"));
    styleProvidersField(m_keyField, cardFont(TextStyle::body, QFont::Normal, FontDesign::monospaced));
    m_keyField->setPlaceholderText(apiKeyPlaceholder(m_provider));
    // The echo mode and the eye's symbol are chosen only here. Toggling the visibility changes
    // structure(), and the rebuild then creates both anew.
    m_keyField->setEchoMode(record.showApiKey ? QLineEdit::Normal : QLineEdit::Password);
    m_keyField->setText(record.apiKey);
    // textEdited reports only the user's typing. textChanged would also fire for the setText() in
    // refresh() and send the record's own key back to the view model.
    connect(m_keyField, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_viewModel.setApiKey(m_provider, text); });
    row->addWidget(m_keyField, 1);
    auto *eye = new SettingsContentButton;
    eye->setAccessibleName(QStringLiteral("Show or hide the key"));
    setScaledFixedSize(eye, {32, 32});
    auto *eyeRow = hstack(0);
    m_eye = new SymbolView(record.showApiKey ? QStringLiteral("eye.slash.fill") : QStringLiteral("eye.fill"), 13,
                           SettingsColors::secondaryText);
    m_eye->setFrame({32, 32});
    eyeRow->addWidget(m_eye);
    eye->setLayout(eyeRow);
    // Changes only the view model; the field and the symbol follow with the rebuild in refresh().
    connect(eye, &QAbstractButton::clicked, this, [this] { m_viewModel.toggleApiKeyVisibility(m_provider); });
    row->addWidget(eye);
    box->setLayout(row);
    section->addWidget(box);

    if (const auto page = apiKeyPageURL(m_provider)) {
        const QString label = QStringLiteral("Get ") + rawValue(m_provider) + QStringLiteral(" API Key");
        auto *link = new SettingsContentButton;
        link->setAccessibleName(label);
        link->setCursor(Qt::PointingHandCursor);
        auto *linkRow = hstack(4);
        const DynamicColor color = keyPageLinkColor(m_provider);
        linkRow->addWidget(new SymbolView(QStringLiteral("link"), 11, color));
        auto *text = new TextLabel(label, cardFont(TextStyle::caption), color);
        text->setWordWrap(false);
        linkRow->addWidget(text);
        linkRow->addStretch();
        link->setLayout(linkRow);
        // The address is copied into the handler because page ends with this block, long before a
        // click.
        connect(link, &QAbstractButton::clicked, this, [this, url = *page] {
            if (m_actions.openURL)
                m_actions.openURL(url);
        });
        section->addWidget(link);
    }
    column->addLayout(section);
}

// Adds one row for each configured model, in the record's order, under a heading with their count.
// Rows are not updated in place: a change to a text or number shown here alters structure() and
// rebuilds the area.
void APIKeysProviderCard::buildModels(QVBoxLayout *column)
{
    m_elements << QStringLiteral("models");
    const ProviderConfig record = m_viewModel.config(m_provider);
    auto *section = vstack(8);
    auto *heading = hstack(8);
    heading->addWidget(new TextLabel(QStringLiteral("Configured Models"), cardFont(TextStyle::callout, QFont::DemiBold),
                                     ThemeColors::textPrimary));
    heading->addStretch();
    heading->addWidget(providersBadge({}, QString::number(record.modelConfigurations.size()),
                                      SettingsColors::secondaryText, SystemColors::secondary.opacity(0.15)));
    section->addLayout(heading);
    for (const AIModelConfiguration &model : record.modelConfigurations) {
        auto *rowPanel = new RoundedPanel(ThemeColors::surface, 8);
        rowPanel->setStroke(SettingsColors::cardBorder, 1);
        // modelRowTexts() and modelRowButtons() find the rows by this object name.
        rowPanel->setObjectName(QStringLiteral("modelRow"));
        auto *row = hstack(10, padding(12, 10));
        auto *texts = vstack(2);
        auto *name = new TextLabel(model.name.isEmpty() ? QStringLiteral("Unnamed Model") : model.name,
                                   cardFont(TextStyle::callout, QFont::Medium), ThemeColors::textPrimary);
        name->setMaxLines(1);
        texts->addWidget(name);
        auto *modelId = new TextLabel(model.modelId.isEmpty() ? QStringLiteral("No model ID") : model.modelId,
                                      cardFont(TextStyle::caption, QFont::Normal, FontDesign::monospaced),
                                      SettingsColors::secondaryText);
        modelId->setMaxLines(1);
        texts->addWidget(modelId);
        // Only the custom provider's models show an address, and only when one is set, so other
        // rows have two lines of text.
        if (m_provider == AIProvider::custom && !model.baseURL.isEmpty()) {
            auto *url = new TextLabel(model.baseURL, cardFont(TextStyle::caption2, QFont::Normal, FontDesign::monospaced),
                                      SettingsColors::tertiaryText);
            url->setMaxLines(1);
            texts->addWidget(url);
        }
        row->addLayout(texts, 1);
        row->addWidget(providersBadge({}, QString::number(model.maxOutputTokens), SettingsColors::secondaryText,
                                      SystemColors::secondary.opacity(0.1)),
                       0, Qt::AlignVCenter);
        // Each row's buttons name the model they act on.
        const QString shownName = model.name.isEmpty() ? QStringLiteral("Unnamed Model") : model.name;
        auto *edit = roundIconButton(QStringLiteral("pencil"), SettingsColors::secondaryText,
                                     SystemColors::secondary.opacity(0.1), QStringLiteral("Edit ") + shownName);
        edit->setProperty("rowAction", QStringLiteral("Edit"));
        // APIKeysView::focusSavedModel() finds a saved model's row by this id together with the
        // "Edit" action; the delete button carries no id.
        edit->setProperty("modelId", model.id);
        // The handler holds its own copy of the model, since the loop's reference points into a
        // record that is gone once this method returns.
        connect(edit, &QAbstractButton::clicked, this, [this, model] {
            if (m_actions.openModelSheet)
                m_actions.openModelSheet(m_provider, model);
        });
        row->addWidget(edit);
        auto *remove = roundIconButton(QStringLiteral("trash"), SystemColors::red, SystemColors::red.opacity(0.1),
                                       QStringLiteral("Delete ") + shownName);
        remove->setProperty("rowAction", QStringLiteral("Delete"));
        // The id is enough for deleting, so only that is kept, again by value.
        connect(remove, &QAbstractButton::clicked, this, [this, id = model.id] {
            spawn(m_viewModel.deleteModelConfiguration(id, m_provider), QStringLiteral("delete custom model"));
        });
        row->addWidget(remove);
        rowPanel->setLayout(row);
        section->addWidget(rowPanel);
    }
    column->addLayout(section);
}

// Builds the row with Test, Save and, for an active key, Delete. The first two start out without a
// state of their own; refreshActions(), at the end of refresh(), sets whether they are available
// or busy.
void APIKeysProviderCard::buildKeyActions(QVBoxLayout *column)
{
    m_elements << QStringLiteral("actions");
    const ProviderConfig record = m_viewModel.config(m_provider);
    auto *row = hstack(10);
    m_test = new ProvidersTintedButton(QStringLiteral("network"), QStringLiteral("Test"), ThemeColors::accentText);
    connect(m_test, &QAbstractButton::clicked, this,
            [this] { spawn(m_viewModel.testConnection(m_provider), QStringLiteral("key test")); });
    row->addWidget(m_test, 1);
    m_save = ProvidersTintedButton::filled(QStringLiteral("checkmark"), QStringLiteral("Save"));
    connect(m_save, &QAbstractButton::clicked, this,
            [this] { spawn(m_viewModel.saveConfiguration(m_provider), QStringLiteral("key save")); });
    row->addWidget(m_save, 1);
    // Delete is offered only for an active record. When that changes, structure() changes too, and
    // the row is rebuilt with or without the button.
    if (record.isActive()) {
        auto *remove = new ProvidersTintedButton(QStringLiteral("trash"), {}, SystemColors::red);
        // This button has no text, so the name must be given. The row buttons are called "Delete"
        // plus the model's name, so button("Delete") does not confuse them with this one.
        remove->setAccessibleName(QStringLiteral("Delete"));
        setScaledFixedSize(remove, {36, 36});
        connect(remove, &QAbstractButton::clicked, this, [this] {
            spawn(m_viewModel.deleteConfiguration(m_provider), QStringLiteral("key delete"));
        });
        row->addWidget(remove);
    }
    column->addLayout(row);
}

// Searches the open content only and returns the first button with exactly this name. Null when
// the card is closed or nothing matches; the header is not found here, headerButton() returns it.
QAbstractButton *APIKeysProviderCard::button(const QString &accessibleName) const
{
    if (!m_detail)
        return nullptr;
    for (auto *candidate : m_detail->findChildren<QAbstractButton *>())
        if (candidate->accessibleName() == accessibleName)
            return candidate;
    return nullptr;
}

// One string for each model row, its label texts joined with " | ". Empty when the card is closed
// or has no models.
QStringList APIKeysProviderCard::modelRowTexts() const
{
    QStringList rows;
    if (!m_detail)
        return rows;
    for (auto *row : m_detail->findChildren<RoundedPanel *>(QStringLiteral("modelRow"))) {
        QStringList texts;
        for (auto *label : row->findChildren<TextLabel *>())
            texts << label->text();
        rows << texts.join(u" | ");
    }
    return rows;
}

// Matches the rowAction property and not the accessible name, which also contains the model's
// name. One action gives one button for each row.
QList<QAbstractButton *> APIKeysProviderCard::modelRowButtons(const QString &action) const
{
    QList<QAbstractButton *> buttons;
    if (!m_detail)
        return buttons;
    for (auto *row : m_detail->findChildren<RoundedPanel *>(QStringLiteral("modelRow")))
        for (auto *candidate : row->findChildren<QAbstractButton *>())
            if (candidate->property("rowAction").toString() == action)
                buttons << candidate;
    return buttons;
}

// Empty when there is no eye button: on a closed card and for the custom provider.
QString APIKeysProviderCard::visibilitySymbol() const { return m_eye ? m_eye->symbol() : QString(); }

} // namespace tandro::ui
