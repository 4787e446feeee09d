// How the gallery form builds its variable fields and keeps the exact command line in sight.
#include "ui/settings/MCPGalleryServerForm.h"

#include "ui/common/DraftGuard.h"
#include "ui/common/Popover.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QPainter>
#include <QScrollArea>

namespace tandro::ui {

namespace {

// Builds the form for one gallery server from its entry and reports the typed values. The widgets
// are made once in the constructor and not rebuilt, as the entry stays the same. Each edit writes
// its text into m_envValues under the variable's name and runs validate(), which decides whether
// the connect button is enabled. Connecting emits added with the values that are not blank;
// leaving emits cancelled.
FontSpec galleryFormFont(TextStyle style, QFont::Weight weight = QFont::Normal, FontDesign design = FontDesign::rounded)
{
    return textStyle(style, weight, design);
}

// Trimming serves the test only: spaces alone count as blank, while a value with text in it keeps
// its outer spaces wherever it is passed on.
bool isBlankGalleryValue(const QString &value) { return value.trimmed().isEmpty(); }

// The entry's symbol on a circle of its colour at 12 %.
CircleSymbol *galleryFormBadge(const QString &icon, DynamicColor color)
{
    auto *badge = new CircleSymbol(icon, color, 48, 22);
    badge->setFill(color.opacity(0.12));
    return badge;
}

} // namespace

// Looks for the words anywhere in the upper-cased name, so githubToken and API_KEY both count. A
// name that merely contains one, such as KEYBOARD, is masked as well.
bool isSecretEnvVarName(const QString &key)
{
    const QString upper = key.toUpper();
    for (const char *word : {"KEY", "TOKEN", "SECRET", "PASSWORD"})
        if (upper.contains(QLatin1String(word)))
            return true;
    return false;
}

// Optional variables are not looked at, and a required one fails when it is missing or blank. With
// no variables at all the result is true, so such a server can be connected at once.
bool galleryValuesValid(const QList<MCPEnvVar> &vars, const QMap<QString, QString> &values)
{
    for (const MCPEnvVar &var : vars)
        if (var.required && (!values.contains(var.key) || isBlankGalleryValue(values.value(var.key))))
            return false;
    return true;
}

// A field that was filled and then emptied leaves an empty entry in the map, which is dropped here
// so that it is not passed on as a setting. From A = " x " and B = "  " only A remains, with its
// spaces.
QMap<QString, QString> galleryValuesToAdd(const QMap<QString, QString> &values)
{
    QMap<QString, QString> kept;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        if (!isBlankGalleryValue(it.value()))
            kept.insert(it.key(), it.value());
    return kept;
}

// The entry is fetched in the initialiser list because everything below reads it, starting with
// title() and the accent colour.
GalleryServerConfigWizard::GalleryServerConfigWizard(MCPGalleryServer server, QWidget *parent)
    : MCPSheet(QSize(500, 550), parent), m_entry(mcpGalleryEntry(server))
{
    const DynamicColor color = mcpNamedColor(m_entry.accentColor);
    setWindowTitle(title());
    m_draft = new DraftGuard(this);
    auto *column = vstack();

    auto *header = hstack(14, padding(20));
    header->addWidget(galleryFormBadge(m_entry.icon, color));
    auto *titles = vstack(2);
    auto *heading = new TextLabel(title(), galleryFormFont(TextStyle::title2, QFont::Bold), SettingsColors::primaryText);
    heading->setWordWrap(false);
    titles->addWidget(heading);
    titles->addWidget(new TextLabel(QStringLiteral("Configure your connection"), galleryFormFont(TextStyle::caption),
                                    SettingsColors::secondaryText));
    header->addLayout(titles, 1);
    auto *close = mcpSymbolButton(QStringLiteral("xmark.circle.fill"), 20, SettingsColors::secondaryText);
    close->setAccessibleName(QStringLiteral("Close"));
    m_close = close;
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);
    column->addWidget(settingsRule(SettingsColors::divider));

    auto *content = new QWidget;
    auto *body = vstack(24, padding(20));
    auto *about = vstack(8);
    about->addWidget(new TextLabel(m_entry.description, galleryFormFont(TextStyle::callout), SettingsColors::secondaryText));
    auto *tags = hstack(8);
    for (const QString &feature : featureTags()) {
        auto *tag = mcpBadge(feature, color, color.opacity(0.1), 8, 4, QStringLiteral("checkmark"),
                             galleryFormFont(TextStyle::caption2));
        // Lets a tag be no wider than its text needs; the stretch after the loop takes the rest of
        // the row.
        tag->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        tags->addWidget(tag);
    }
    tags->addStretch();
    about->addLayout(tags);
    body->addLayout(about);

    if (!m_entry.envVars.isEmpty()) {
        body->addWidget(settingsRule(SettingsColors::divider));
        auto *config = vstack(16);
        config->addWidget(new TextLabel(QStringLiteral("Configuration"), galleryFormFont(TextStyle::headline, QFont::DemiBold),
                                        SettingsColors::primaryText));
        for (const MCPEnvVar &var : m_entry.envVars) {
            auto *group = vstack(6);
            auto *label = hstack(6);
            label->addWidget(new TextLabel(var.key, galleryFormFont(TextStyle::callout, QFont::Medium), SettingsColors::primaryText));
            if (var.required)
                label->addWidget(new TextLabel(QStringLiteral("Required"), galleryFormFont(TextStyle::caption2), SettingsColors::error));
            label->addStretch();
            group->addLayout(label);
            QLineEdit *field = mcpPlainField(var.placeholder.isEmpty() ? QStringLiteral("Enter value") : var.placeholder,
                                             galleryFormFont(TextStyle::callout, QFont::Normal, FontDesign::monospaced));
            field->setAccessibleName(var.key);
            // Masks what is drawn in the field only. The change signal still delivers the real
            // text, so m_envValues holds what was typed.
            if (isSecretEnvVarName(var.key))
                field->setEchoMode(QLineEdit::Password);
            // The handler outlives this loop, so it captures its own copy of the name and not the
            // loop's reference.
            const QString key = var.key;
            // A variable enters the map with its first edit, and later edits overwrite it. The
            // value is stored before validate() runs, because that reads the map and not the
            // fields.
            connect(field, &QLineEdit::textChanged, this, [this, key](const QString &text) {
                m_envValues.insert(key, text);
                validate();
            });
            m_fields.insert(var.key, field);
            group->addWidget(mcpBoxedField(field, 10, SettingsColors::surface, SettingsColors::fieldBorder));
            group->addWidget(new TextLabel(var.description, galleryFormFont(TextStyle::caption), SettingsColors::tertiaryText));
            config->addLayout(group);
        }
        body->addLayout(config);
    } else {
        auto *notice = new RoundedPanel(SettingsColors::success.opacity(0.08), 8);
        auto *row = hstack(8, padding(12));
        row->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 13, SettingsColors::success));
        row->addWidget(new TextLabel(QStringLiteral("No configuration required"), galleryFormFont(TextStyle::callout, QFont::Medium),
                                     SettingsColors::primaryText),
                       1);
        notice->setLayout(row);
        body->addWidget(notice);
    }

    if (!m_entry.requirements.isEmpty()) {
        auto *requirements = vstack(8);
        requirements->addWidget(new TextLabel(QStringLiteral("Requirements"), galleryFormFont(TextStyle::caption, QFont::DemiBold),
                                              SettingsColors::secondaryText));
        for (const QString &requirement : m_entry.requirements) {
            auto *row = hstack(6);
            row->addWidget(new SymbolView(QStringLiteral("info.circle"), 10, SettingsColors::secondaryText));
            row->addWidget(new TextLabel(requirement, galleryFormFont(TextStyle::caption), SettingsColors::secondaryText), 1);
            requirements->addLayout(row);
        }
        body->addLayout(requirements);
    }

    body->addStretch();
    content->setLayout(body);
    column->addWidget(mcpScrollArea(content), 1);
    column->addWidget(settingsRule(SettingsColors::divider));

    // What will run, exactly, before the user connects it: below the scrolled
    // part, so it is in sight however long the form is.
    auto *command = vstack(8, QMargins(20, 12, 20, 0));
    command->addWidget(new TextLabel(QStringLiteral("Command"), galleryFormFont(TextStyle::caption, QFont::DemiBold),
                                     SettingsColors::secondaryText));
    auto *commandBox = new RoundedPanel(SystemColors::secondary.opacity(0.06), 6);
    auto *commandRow = hstack(0, padding(10));
    // The text is taken once, while the form is built, and the label is not kept. Values typed
    // above do not change it.
    commandRow->addWidget(new TextLabel(commandLine(), galleryFormFont(TextStyle::caption, QFont::Normal, FontDesign::monospaced),
                                        SettingsColors::primaryText));
    commandBox->setLayout(commandRow);
    command->addWidget(commandBox);
    column->addLayout(command);

    auto *footer = hstack(8, padding(20));
    footer->addStretch();
    auto *cancel = mcpTextButton(QStringLiteral("Cancel"), galleryFormFont(TextStyle::callout, QFont::Medium),
                                 SettingsColors::secondaryText, 16, 8);
    m_cancel = cancel;
    footer->addWidget(cancel);
    m_connect = mcpFilledButton({}, 0, QStringLiteral("Connect Server"), galleryFormFont(TextStyle::callout, QFont::DemiBold),
                                textOnFill(color), color, 20, 8, 0);
    m_connect->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    footer->addWidget(m_connect);
    column->addLayout(footer);
    setLayout(column);

    connect(close, &QAbstractButton::clicked, this, &GalleryServerConfigWizard::cancelled);
    connect(cancel, &QAbstractButton::clicked, this, &GalleryServerConfigWizard::cancelled);
    connect(m_connect, &QAbstractButton::clicked, this, [this] { connectServer(); });
    // Comes last because it needs m_connect, and it is needed because no field has changed yet. A
    // server with a required variable starts with the button disabled, one without starts enabled.
    validate();
}

QString GalleryServerConfigWizard::title() const { return QStringLiteral("Setup ") + m_entry.displayName; }

// Passes the signal to the guard as a callback, so cancelled goes out when the guard runs it and
// not from here directly.
void GalleryServerConfigWizard::reject()
{
    m_draft->dismiss([this] { Q_EMIT cancelled(); });
}

// Checks all variables on every call and not only the edited one, so the result does not depend on
// the order in which the fields are filled.
void GalleryServerConfigWizard::validate()
{
    m_isValid = galleryValuesValid(m_entry.envVars, m_envValues);
    mcpSetActionEnabled(m_connect, m_isValid);
}

// Does not consult m_isValid; that only steers the button. The receiver of the signal gets a map
// without blank values and does the actual adding.
void GalleryServerConfigWizard::connectServer() { Q_EMIT added(galleryValuesToAdd(m_envValues)); }

} // namespace tandro::ui
