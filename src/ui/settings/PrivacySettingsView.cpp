// How the privacy page builds its mode choice and switches, and shows the stored value when a save fails.
#include "ui/settings/PrivacySettingsView.h"
#include "base/AppPaths.h"

#include "services/AnalyticsService.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"
#include "ui/settings/SettingsWidgets.h"

#include <QGraphicsOpacityEffect>

namespace tandro::ui {

namespace {

// Builds the privacy page from a table of modes and a set of switches, with the preferences store
// as the source of what is shown. A click on a mode card or a switch writes to the store first.
// After a mode choice or a failed switch write, refresh reads the store back into the cards, the
// sharing section and the switches. The constructor has to build every section before its first
// refresh, because refresh uses those widgets without null checks.
struct PrivacyModeInfo {
    PrivacyMode mode;
    const char *raw;
    const char *icon;
    const char *description;
};

// The rows must stand in the order of the enum, because privacyModeInfo uses the mode's number as
// the index: training is 0, privateMode is 1. The second column is also the text kept in the
// store, so rewording it would make saved choices unknown and turn them into training.
constexpr PrivacyModeInfo privacyModes[] = {
    {PrivacyMode::training, "Training Mode", "brain", "Help improve AI responses"},
    {PrivacyMode::privateMode, "Private Mode", "lock.shield", "Maximum privacy"},
};

// The index is not checked, so a mode added to the enum needs a row in the table as well.
const PrivacyModeInfo &privacyModeInfo(PrivacyMode mode) { return privacyModes[static_cast<int>(mode)]; }

FontSpec privacyFont(TextStyle style, QFont::Weight weight = QFont::Normal)
{
    return textStyle(style, weight, FontDesign::rounded);
}

TextLabel *privacySectionTitle(const QString &title)
{
    return new TextLabel(title, privacyFont(TextStyle::headline, QFont::DemiBold), SettingsColors::primaryText);
}

QWidget *privacyDivider() { return settingsRule(SettingsColors::divider); }

// A column widget with a title and the given spacing.
QWidget *privacySection(const QString &title, int spacing, QVBoxLayout **body)
{
    // Created without a parent; it gets one when the page's layout that holds it is installed.
    auto *section = new QWidget;
    auto *column = vstack(spacing);
    column->addWidget(privacySectionTitle(title));
    // The title is already in the column that goes back through body, so whatever the caller adds
    // lands beneath it.
    section->setLayout(column);
    *body = column;
    return section;
}

} // namespace

QString rawValue(PrivacyMode mode) { return QString::fromUtf8(privacyModeInfo(mode).raw); }

std::optional<PrivacyMode> privacyModeFromRaw(const QString &raw)
{
    // The match is exact and case-sensitive: "Private Mode" gives privateMode, while "private
    // mode" matches no row and gives no value.
    for (const PrivacyModeInfo &info : privacyModes)
        if (raw == QLatin1String(info.raw))
            return info.mode;
    return std::nullopt;
}

const QUrl PrivacySettingsView::privacyPolicyURL(QStringLiteral("https://tandro.app/privacy"));
const QUrl PrivacySettingsView::termsOfServiceURL(QStringLiteral("https://tandro.app/terms"));

PrivacySettingsView::PrivacySettingsView(const SettingsServices &services, QWidget *parent)
    : QWidget(parent), m_services(services)
{
    auto *column = vstack(24);
    column->addWidget(buildHeader());
    column->addWidget(privacyDivider());
    column->addWidget(buildModeSection());
    column->addWidget(privacyDivider());
    column->addWidget(buildAnalyticsSection());
    column->addWidget(privacyDivider());
    // The section and the divider after it are both kept, so that refresh can hide them together.
    // Hiding the section alone would leave two rules next to each other.
    m_sharingSection = buildSharingSection();
    column->addWidget(m_sharingSection);
    m_sharingDivider = privacyDivider();
    column->addWidget(m_sharingDivider);
    column->addWidget(buildLegalSection());
    column->addStretch();
    setLayout(column);
    // Has to follow the building of all sections, since it fills the subtitle and sets up the
    // cards, switches and sharing section made above.
    refresh();
}

PrivacyMode PrivacySettingsView::selectedMode() const
{
    // There are two fallbacks: a missing key reads as the text for training, and a stored text
    // that matches no row becomes training through value_or.
    return privacyModeFromRaw(m_services.preferences->value(privacyModeKey, rawValue(PrivacyMode::training)).toString())
        .value_or(PrivacyMode::training);
}

bool PrivacySettingsView::storedFlag(const QString &key, bool fallback) const
{
    return m_services.preferences->value(key, fallback).toBool();
}

bool PrivacySettingsView::storeFlag(const QString &key, bool value)
{
    // writePreference gives something that tests true when the write failed, so the result is
    // negated: true from here means saved.
    return !appPaths::writePreference(*m_services.preferences, key, value);
}

// Writes the mode before the flags that depend on it, so a failed mode write leaves those flags
// untouched. Going back to training restores none of them: flags stored as false by the private
// mode stay off until the user turns their switches on again.
void PrivacySettingsView::chooseMode(PrivacyMode mode)
{
    // A choice that could not be saved shows the stored one again.
    if (appPaths::writePreference(*m_services.preferences, privacyModeKey, rawValue(mode))) {
        refresh();
        return;
    }
    if (mode == PrivacyMode::privateMode) {
        storeFlag(storingChatRequestsKey, false);
        storeFlag(storingAutocompleteKey, false);
        storeFlag(storingCodebasesKey, false);
        // The most private choice sends no usage analytics either.
        storeFlag(analyticsEnabledKey, false);
        // The switch's own handler does not run on this path, because refresh sets the switch with
        // its signals blocked. The analytics service therefore has to be told here, if there is
        // one.
        if (m_services.analytics)
            m_services.analytics->setAnalyticsEnabled(false);
    }
    // Brings the switches in line with the flags written above, which changed without a click on
    // them.
    refresh();
}

// Takes the mode and the flags from the store and not from the widgets, so after a failed write
// the page falls back to the value that is really saved.
void PrivacySettingsView::refresh()
{
    const PrivacyMode mode = selectedMode();
    m_subtitle->setText(mode == PrivacyMode::training
                            ? QStringLiteral("Your code remains encrypted and is never shared with third parties.")
                            : QStringLiteral("Minimal data collection. Your code is never stored."));
    for (auto it = m_modeCards.cbegin(); it != m_modeCards.cend(); ++it) {
        const bool selected = it.key() == mode;
        SettingsContentButton *card = it.value();
        card->setBackground(selected ? SettingsColors::accent.opacity(0.1) : SettingsColors::secondaryBackground, 12);
        card->setBorder(selected ? SettingsColors::accent : SettingsColors::border, selected ? 2 : 1);
        // buildModeSection puts one SymbolView into each card, the mode's icon, and this search
        // finds it without a separate map.
        if (auto *icon = card->findChild<SymbolView *>())
            icon->setColor(selected ? SettingsColors::accent : SystemColors::secondary);
    }
    m_sharingSection->setVisible(mode == PrivacyMode::training);
    m_sharingDivider->setVisible(mode == PrivacyMode::training);
    // Iterating through as_const keeps the loop from detaching the implicitly shared hash.
    for (SettingsSwitch *toggle : std::as_const(m_switches)) {
        // toggleRow sets no key on a required switch, so the property reads as an empty string and
        // the switch keeps its fixed state.
        const QString key = toggle->property("preferenceKey").toString();
        if (key.isEmpty())
            continue;
        // Without the blocker, setChecked would emit toggled and the row's handler would write the
        // value again, and a failing write would call refresh once more from inside this loop.
        const QSignalBlocker blocker(toggle);
        toggle->setChecked(storedFlag(key, toggle->property("preferenceDefault").toBool()));
    }
}

QWidget *PrivacySettingsView::buildHeader()
{
    auto *card = new RoundedPanel(SettingsColors::accent.opacity(0.08), 12);
    card->setStroke(SettingsColors::accent.opacity(0.3), 2);
    auto *row = hstack(12, padding(20));
    row->addWidget(new SymbolView(QStringLiteral("lock.shield.fill"), 24, SettingsColors::accent));
    auto *text = vstack(6);
    text->addWidget(
        new TextLabel(QStringLiteral("Your Code Stays Private"), FontSpec{16, QFont::Bold, FontDesign::rounded},
                      SettingsColors::primaryText));
    // Left empty here, because the wording depends on the mode and is set by refresh.
    m_subtitle = new TextLabel({}, privacyFont(TextStyle::callout), SettingsColors::secondaryText);
    text->addWidget(m_subtitle);
    row->addLayout(text, 1);
    card->setLayout(row);
    return card;
}

QWidget *PrivacySettingsView::buildModeSection()
{
    QVBoxLayout *body = nullptr;
    QWidget *section = privacySection(QStringLiteral("Privacy Mode"), 16, &body);
    auto *cards = hstack(12);
    for (const PrivacyModeInfo &info : privacyModes) {
        auto *card = new SettingsContentButton;
        // The visible text sits in child labels, so the button itself is given a name for
        // assistive technology.
        card->setAccessibleName(QString::fromUtf8(info.raw));
        auto *content = vstack(12, padding(16));
        content->setAlignment(Qt::AlignHCenter);
        content->addWidget(new SymbolView(QString::fromUtf8(info.icon), 28, SystemColors::secondary), 0,
                           Qt::AlignHCenter);
        auto *texts = vstack(4);
        auto *title = new TextLabel(QString::fromUtf8(info.raw), privacyFont(TextStyle::callout, QFont::DemiBold),
                                    SettingsColors::primaryText);
        title->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        auto *description = new TextLabel(QString::fromUtf8(info.description), privacyFont(TextStyle::caption),
                                          SettingsColors::secondaryText);
        description->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        texts->addWidget(title);
        texts->addWidget(description);
        content->addLayout(texts);
        card->setLayout(content);
        const PrivacyMode mode = info.mode;
        connect(card, &QAbstractButton::clicked, this, [this, mode] { chooseMode(mode); });
        cards->addWidget(card, 1);
        // refresh walks this map to mark the chosen card, and modeCard looks cards up in it.
        m_modeCards.insert(mode, card);
    }
    body->addLayout(cards);
    return section;
}

// A required row is locked on, dimmed and connected to nothing, and it ignores key, fallback and
// onChange. Any other row shows the value stored under key, writes each change there and calls
// onChange only after the write succeeded.
QWidget *PrivacySettingsView::toggleRow(const QString &title, const QString &description, bool required,
                                        const QString &key, bool fallback, std::function<void(bool)> onChange)
{
    auto *row = new RoundedPanel(SettingsColors::secondaryBackground, 10);
    row->setStroke(SettingsColors::border, 1);
    auto *line = hstack(16, padding(16));
    line->setAlignment(Qt::AlignTop);
    auto *texts = vstack(4);
    auto *titleLine = hstack(6);
    titleLine->addWidget(new TextLabel(title, privacyFont(TextStyle::body, QFont::Medium), SettingsColors::primaryText));
    if (required) {
        auto *badge = new RoundedPanel(SystemColors::orange.opacity(0.1), 7);
        auto *badgeText = hstack(0, QMargins(6, 2, 6, 2));
        auto *badgeLabel = new TextLabel(QStringLiteral("REQUIRED"), FontSpec{9, QFont::Bold, FontDesign::rounded},
                                         SystemColors::orange);
        badgeLabel->setWordWrap(false);
        badgeText->addWidget(badgeLabel);
        badge->setLayout(badgeText);
        titleLine->addWidget(badge);
    }
    titleLine->addStretch();
    texts->addLayout(titleLine);
    texts->addWidget(new TextLabel(description, privacyFont(TextStyle::caption), SettingsColors::secondaryText));
    line->addLayout(texts, 1);
    auto *toggle = new SettingsSwitch(SettingsColors::accent);
    toggle->setAccessibleName(title);
    line->addWidget(toggle, 0, Qt::AlignTop);
    row->setLayout(line);
    // The title is the key, so it must be unique on the page: a second row with the same title
    // would replace the first, and refresh would no longer reach that switch.
    m_switches.insert(title, toggle);
    if (required) {
        toggle->setChecked(true);
        toggle->setEnabled(false);
        // The effect is set on the row, so title, badge, description and switch fade together.
        auto *dimmed = new QGraphicsOpacityEffect(row);
        dimmed->setOpacity(0.7);
        row->setGraphicsEffect(dimmed);
        return row;
    }
    // refresh sees only the switches, so each one carries its own key and default as properties.
    toggle->setProperty("preferenceKey", key);
    toggle->setProperty("preferenceDefault", fallback);
    // Set before the connection is made, so showing a value does not write it. With nothing stored
    // and a fallback of true, the switch shows on and the store still has no entry.
    toggle->setChecked(storedFlag(key, fallback));
    connect(toggle, &QAbstractButton::toggled, this, [this, key, onChange = std::move(onChange)](bool on) {
        // A switch that could not be saved shows its stored value again.
        if (!storeFlag(key, on)) {
            refresh();
            return;
        }
        // An empty onChange belongs to a switch whose stored flag is its whole effect.
        if (onChange)
            onChange(on);
    });
    return row;
}

QWidget *PrivacySettingsView::buildAnalyticsSection()
{
    QVBoxLayout *body = nullptr;
    QWidget *section = privacySection(QStringLiteral("Analytics"), 16, &body);
    body->addWidget(toggleRow(QStringLiteral("Usage Analytics"),
                              QStringLiteral("Anonymous app usage patterns to improve performance"), false,
                              analyticsEnabledKey, true, [this](bool on) {
                                  // Without a service the choice is still stored, as the write
                                  // came before this call.
                                  if (m_services.analytics)
                                      m_services.analytics->setAnalyticsEnabled(on);
                              }));
    // The empty key and callback are never read, because a required row returns before they are
    // used.
    body->addWidget(toggleRow(QStringLiteral("Crash Analytics"), QStringLiteral("Error reports to identify and fix bugs"),
                              true, {}, true, {}));
    return section;
}

QWidget *PrivacySettingsView::buildSharingSection()
{
    QVBoxLayout *body = nullptr;
    QWidget *section = privacySection(QStringLiteral("Optional Data Sharing"), 16, &body);
    // With nothing stored, the first two switches below read as on and the codebases switch as
    // off.
    body->addWidget(toggleRow(QStringLiteral("Storing Chat Requests"),
                              QStringLiteral("Save your chat interactions to improve AI responses"), false,
                              storingChatRequestsKey, true, {}));
    body->addWidget(toggleRow(QStringLiteral("Storing Autocomplete Requests"),
                              QStringLiteral("Save autocomplete suggestions to enhance code predictions"), false,
                              storingAutocompleteKey, true, {}));
    body->addWidget(toggleRow(QStringLiteral("Storing Entire Codebases"),
                              QStringLiteral("Allow indexing of full project for better context understanding"), false,
                              storingCodebasesKey, false, {}));
    return section;
}

QWidget *PrivacySettingsView::buildLegalSection()
{
    QVBoxLayout *body = nullptr;
    QWidget *section = privacySection(QStringLiteral("Legal"), 12, &body);
    const std::pair<QString, QUrl> links[] = {{QStringLiteral("Privacy Policy"), privacyPolicyURL},
                                              {QStringLiteral("Terms of Service"), termsOfServiceURL}};
    for (const auto &[label, url] : links) {
        auto *link = new SettingsContentButton;
        link->setAccessibleName(label);
        link->setBackground(SettingsColors::secondaryBackground, 8);
        auto *row = hstack(8, padding(12));
        row->addWidget(new TextLabel(label, privacyFont(TextStyle::body), SettingsColors::accentText), 1);
        row->addWidget(new SymbolView(QStringLiteral("arrow.up.right"), 12, SettingsColors::accentText));
        link->setLayout(row);
        // A plain copy, since a lambda could not capture a structured binding before C++20, and
        // the links array is gone by the time of a click.
        const QUrl destination = url;
        connect(link, &QAbstractButton::clicked, this, [this, destination] {
            // With no openURL function set, a click does nothing.
            if (m_services.openURL)
                m_services.openURL(destination);
        });
        body->addWidget(link);
        m_links.insert(label, link);
    }
    return section;
}

// In this lookup and the two below, value() gives a null pointer when nothing is stored under the
// key, so callers have to allow for null.
QAbstractButton *PrivacySettingsView::modeCard(PrivacyMode mode) const { return m_modeCards.value(mode); }
SettingsSwitch *PrivacySettingsView::switchFor(const QString &title) const { return m_switches.value(title); }
QAbstractButton *PrivacySettingsView::linkRow(const QString &label) const { return m_links.value(label); }
QString PrivacySettingsView::headerSubtitle() const { return m_subtitle->text(); }
// isHidden reads what refresh asked for, even while the page is off screen; isVisible would be
// false then in both modes.
bool PrivacySettingsView::isSharingSectionShown() const { return !m_sharingSection->isHidden(); }

} // namespace tandro::ui
