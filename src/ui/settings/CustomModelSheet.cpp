// How the custom model sheet's fields write the working model; Escape or close asks before discarding.
#include "ui/settings/CustomModelSheet.h"

#include "access/BYOKConfiguration.h"
#include "ui/common/DraftGuard.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/ViewFocus.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"
#include "ui/settings/ProvidersWidgets.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QScrollArea>

namespace tandro::ui {

namespace {

// These strings serve three ways: as the visible label, as the field's accessible name and as its
// key in m_fields. Two groups with the same text would overwrite each other's entry in that map.
const QString sheetNameLabel = QStringLiteral("Model Name");
const QString sheetModelIdLabel = QStringLiteral("Model ID");
const QString sheetBaseURLLabel = QStringLiteral("Base URL");
const QString sheetKeyLabel = QStringLiteral("API Key");
const QString sheetTokensLabel = QStringLiteral("Max Output Tokens");
// Shown in the token field while there is no working model. It is display only: nothing here
// writes it into a model.
constexpr qint64 sheetDefaultTokens = 4096;

FontSpec sheetFont(TextStyle style, QFont::Weight weight = QFont::Normal, FontDesign design = FontDesign::rounded)
{
    return textStyle(style, weight, design);
}

} // namespace

// An empty result means there is no objection, not that the form is complete. Without a key or
// without a base URL there is nothing to send or nowhere to send it, so the question does not
// arise yet; isModelFormValid() rejects the missing URL itself.
std::optional<QString> customModelKeyRefusal(const AIModelConfiguration &working)
{
    if (working.apiKey.isEmpty() || working.baseURL.isEmpty())
        return std::nullopt;
    if (byok::allowsKey(byok::parseStrictBaseURL(working.baseURL)))
        return std::nullopt;
    return QStringLiteral("An API key is sent only over https, or over http to this computer or a private network.");
}

// The test for an absent model comes first because the later ones dereference it. With a name and
// a model ID but no base URL, the result is true for openRouter and false for custom, as only
// custom models have their address and key checked.
bool isModelFormValid(const std::optional<AIModelConfiguration> &working, std::optional<AIProvider> provider)
{
    if (!working || working->name.isEmpty() || working->modelId.isEmpty())
        return false;
    if (provider == AIProvider::custom)
        return !working->baseURL.isEmpty() && !customModelKeyRefusal(*working);
    return true;
}

// The sheet edits the caller's optional in place through the pointer, so that object must outlive
// the sheet. The onDismiss and onConfirm callbacks are looked up when a button is clicked, which
// lets the caller set them after construction.
CustomModelSheet::CustomModelSheet(AIProvider provider, std::optional<AIModelConfiguration> *working, QWidget *parent)
    : QDialog(parent), m_provider(provider), m_working(working)
{
    setScaledFixedSize(this, {500, 600}, ScreenBound::yes);
    setModal(true);
    auto *background = new RoundedPanel(ThemeColors::background, 0);
    auto *outer = vstack(0);
    outer->addWidget(background);
    setLayout(outer);
    auto *column = vstack(0);
    background->setLayout(column);

    auto *header = hstack(0, padding(20));
    m_title = new TextLabel({}, FontSpec{18, QFont::DemiBold, FontDesign::rounded}, ThemeColors::textPrimary);
    m_title->setWordWrap(false);
    header->addWidget(m_title);
    header->addStretch();
    auto *close = new SettingsContentButton;
    close->setAccessibleName(QStringLiteral("Close"));
    close->setBackground(SystemColors::secondary.opacity(0.1), 12);
    setScaledFixedSize(close, {24, 24});
    auto *closeRow = hstack(0);
    auto *xmark = new SymbolView(QStringLiteral("xmark"), 12, SettingsColors::secondaryText);
    xmark->setFrame({24, 24});
    closeRow->addWidget(xmark);
    close->setLayout(closeRow);
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (onDismiss)
            onDismiss();
    });
    m_close = close;
    header->addWidget(close);
    column->addLayout(header);
    column->addWidget(settingsRule(SettingsColors::divider));

    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The form follows the viewport's width, so with the horizontal bar switched off the content
    // still fits sideways and scrolls vertically.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto *form = new QWidget;
    form->setAutoFillBackground(false);
    auto *groups = vstack(20, padding(20));
    form->setLayout(groups);
    const bool openRouter = provider == AIProvider::openRouter;
    addGroup(groups, sheetNameLabel, QStringLiteral("e.g., GPT-4 Turbo, Local Llama 2"), ThemeFonts::body,
             QStringLiteral("A friendly name to identify this model"), false);
    addGroup(groups, sheetModelIdLabel,
             openRouter ? QStringLiteral("openai/gpt-4-turbo") : QStringLiteral("llama-2-70b-chat"),
             textStyle(TextStyle::body, QFont::Normal, FontDesign::monospaced),
             openRouter ? QStringLiteral("Format: provider/model-name") : QStringLiteral("The exact model identifier"),
             false);
    // Only custom models get address and key fields. For other providers these two map entries and
    // m_refusal stay null, and the code that uses them later has to allow for that.
    if (provider == AIProvider::custom) {
        addGroup(groups, sheetBaseURLLabel, QStringLiteral("http://localhost:1234/v1"),
                 textStyle(TextStyle::body, QFont::Normal, FontDesign::monospaced), {}, false);
        addGroup(groups, sheetKeyLabel, QStringLiteral("optional"),
                 textStyle(TextStyle::body, QFont::Normal, FontDesign::monospaced), {}, true);
        // The lookup cannot fail here, since the addGroup() call just above inserted this field.
        m_fields.value(sheetKeyLabel)->setEchoMode(QLineEdit::Password);
        m_refusal = new TextLabel({}, sheetFont(TextStyle::caption), ThemeColors::error);
        groups->addWidget(m_refusal);
    }
    addGroup(groups, sheetTokensLabel, QStringLiteral("4096"),
             textStyle(TextStyle::body, QFont::Normal, FontDesign::monospaced), {}, false);
    // The form is stretched to at least the viewport's height; this takes up the spare room so the
    // groups stay together at the top.
    groups->addStretch();
    scroll->setWidget(form);
    form->setAutoFillBackground(false);   // setWidget turned it on; the sheet's background shows through
    column->addWidget(scroll, 1);
    column->addWidget(settingsRule(SettingsColors::divider));

    auto *footer = hstack(12, padding(20));
    m_cancel = new ProvidersTintedButton({}, QStringLiteral("Cancel"), SettingsColors::secondaryText,
                                         sheetFont(TextStyle::callout, QFont::Medium));
    m_cancel->setBackground(SystemColors::secondary.opacity(0.1), 8);
    m_cancel->setBorder(SystemColors::clear, 0);
    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        if (onDismiss)
            onDismiss();
    });
    footer->addWidget(m_cancel, 1);
    m_confirm = ProvidersTintedButton::filled({}, QStringLiteral("Add"));
    connect(m_confirm, &QAbstractButton::clicked, this, [this] {
        // Validity is worked out again from the working model at the click, so confirming does not
        // depend on how the button was last drawn.
        if (onConfirm && isConfirmEnabled())
            onConfirm();
    });
    footer->addWidget(m_confirm, 1);
    column->addLayout(footer);

    // Both calls need the finished widgets: bindFields() finds the fields by label, and refresh()
    // writes to the title, the confirm button and, if there is one, the refusal label.
    bindFields();
    refresh();
    m_draft = new DraftGuard(this);
    // The work starts in the first field, not on Close.
    focusFirstControlWhenShown(this, [this] { return static_cast<QWidget *>(m_fields.value(sheetNameLabel)); });
}

// Builds one labelled field and registers it. m_fields serves lookup by label, while m_groups
// records the order in which the groups were added.
void CustomModelSheet::addGroup(QVBoxLayout *column, const QString &label, const QString &placeholder, FontSpec font,
                                const QString &help, bool optional)
{
    auto *group = vstack(8);
    auto *labelRow = hstack(6);
    labelRow->addWidget(new TextLabel(label, sheetFont(TextStyle::callout, QFont::DemiBold), ThemeColors::textPrimary));
    if (optional)
        labelRow->addWidget(new TextLabel(QStringLiteral("(optional)"), sheetFont(TextStyle::caption),
                                          SettingsColors::secondaryText));
    labelRow->addStretch();
    group->addLayout(labelRow);
    QLineEdit *field = nullptr;
    group->addWidget(providersFieldBox(&field, font, placeholder));
    field->setAccessibleName(label);
    if (!help.isEmpty())
        group->addWidget(new TextLabel(help, sheetFont(TextStyle::caption), SettingsColors::secondaryText));
    column->addLayout(group);
    m_fields.insert(label, field);
    m_groups.append(label);
}

// Creates the model on the first edit, so merely opening the sheet leaves an empty optional empty.
// Code that only reads should test *m_working instead of calling this.
AIModelConfiguration &CustomModelSheet::workingModel()
{
    if (!*m_working)
        *m_working = AIModelConfiguration::fresh();
    return **m_working;
}

void CustomModelSheet::bindFields()
{
    const auto bindText = [this](const QString &label, QString AIModelConfiguration::*member) {
        QLineEdit *field = m_fields.value(label);
        // A label this provider has no group for is skipped, which lets the same four bindings
        // serve every provider.
        if (!field)
            return;
        field->setText(*m_working ? (**m_working).*member : QString());
        // textEdited fires for the user's typing but not for setText(), so filling the field above
        // does not create a model. The member pointer is captured by value because the handler
        // outlives this function.
        connect(field, &QLineEdit::textEdited, this, [this, member](const QString &text) {
            workingModel().*member = text;
            refresh();
        });
    };
    bindText(sheetNameLabel, &AIModelConfiguration::name);
    bindText(sheetModelIdLabel, &AIModelConfiguration::modelId);
    bindText(sheetBaseURLLabel, &AIModelConfiguration::baseURL);
    bindText(sheetKeyLabel, &AIModelConfiguration::apiKey);

    QLineEdit *tokens = m_fields.value(sheetTokensLabel);
    showTokens();
    connect(tokens, &QLineEdit::textEdited, this, [this](const QString &text) {
        bool ok = false;
        // Parsed with the same default locale showTokens() writes with, so grouped digits such as
        // "4,096" in US English read back as 4096.
        const qint64 value = QLocale().toLongLong(text, &ok);
        if (!ok)
            return;   // the last number the field held stays
        workingModel().maxOutputTokens = value;
        refresh();
    });
    // Reformatting waits until editing ends, so the text does not change under the cursor. If 8192
    // is selected and deleted, the empty text does not parse, the model keeps 8192, and leaving
    // the field shows it again.
    connect(tokens, &QLineEdit::editingFinished, this, &CustomModelSheet::showTokens);
}

void CustomModelSheet::showTokens()
{
    const qint64 value = *m_working ? (**m_working).maxOutputTokens : sheetDefaultTokens;
    m_fields.value(sheetTokensLabel)->setText(QLocale().toString(value));
}

void CustomModelSheet::changeEvent(QEvent *event)
{
    // The number is rewritten from the model because its digit grouping depends on the locale.
    // Text that had not parsed is replaced by the last accepted value.
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LocaleChange)
        showTokens();
}

void CustomModelSheet::reject()
{
    // Escape and the window's close: the sheet goes without saving, once
    // the user said so if something was typed.
    m_draft->dismiss([this] {
        // A set onDismiss takes over the closing entirely. Otherwise the base class is named
        // explicitly, since a plain reject() would come back into this override.
        if (onDismiss)
            onDismiss();
        else
            QDialog::reject();
    });
}

// Brings everything derived from the working model up to date; each accepted edit ends here. It
// leaves the input fields alone, so typing is not disturbed.
void CustomModelSheet::refresh()
{
    m_title->setText(title());
    setWindowTitle(title());
    const bool valid = isConfirmEnabled();
    m_confirm->setAvailable(valid);
    m_confirm->setText(confirmLabel());
    if (m_refusal) {
        const auto refusal = *m_working ? customModelKeyRefusal(**m_working) : std::nullopt;
        m_refusal->setText(refusal.value_or(QString()));
        // Hidden rather than just emptied, so the layout keeps no gap for it under the key field.
        m_refusal->setVisible(refusal.has_value());
    }
}

QString CustomModelSheet::title() const
{
    return *m_working ? QStringLiteral("Edit Model") : QStringLiteral("Add Model");
}

// A missing model and a model with an empty name both give "Add".
QString CustomModelSheet::confirmLabel() const
{
    return *m_working && !(**m_working).name.isEmpty() ? QStringLiteral("Update") : QStringLiteral("Add");
}

bool CustomModelSheet::isConfirmEnabled() const { return isModelFormValid(*m_working, m_provider); }

// Null for a label the provider has no field for, such as "Base URL" with openRouter.
QLineEdit *CustomModelSheet::field(const QString &label) const { return m_fields.value(label); }

QList<QString> CustomModelSheet::groupLabels() const { return m_groups; }

// Empty both when there is no objection and when this provider has no refusal label.
QString CustomModelSheet::refusalText() const { return m_refusal ? m_refusal->text() : QString(); }

QAbstractButton *CustomModelSheet::confirmButton() const { return m_confirm; }
QAbstractButton *CustomModelSheet::cancelButton() const { return m_cancel; }
QAbstractButton *CustomModelSheet::closeButton() const { return m_close; }

} // namespace tandro::ui
