// How the updates page shows the version, a check's outcome, release notes and the automatic checks switch.
#include "ui/settings/UpdatesView.h"

#include "services/UpdaterService.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"
#include "ui/settings/SettingsWidgets.h"

#include <QLocale>

namespace tandro::ui {

namespace {

// The faintest level of the text colour.
constexpr DynamicColor updatesQuaternary{white(0.10), black(0.10)};

FontSpec updatesFont(TextStyle style, QFont::Weight weight = QFont::Normal, FontDesign design = FontDesign::rounded)
{
    return textStyle(style, weight, design);
}

// The label is created without a parent and gets one when the layout holding it is set on a
// widget, so a label that never goes into a layout has no owner to delete it. Wrapping is off
// unless asked for; long texts such as release notes pass true.
TextLabel *updatesLabel(const QString &text, FontSpec font, DynamicColor color, bool wrap = false)
{
    auto *label = new TextLabel(text, font, color);
    label->setWordWrap(wrap);
    return label;
}

// Remembers, on the shared update service, what the last finished check
// found, so that every updates page shows "UP TO DATE" only after a check
// that found nothing newer.
class UpdateCheckRecord final : public QObject {
public:
    // Finds the record by object name among the service's direct children, or creates it on first
    // use. All pages built over one service therefore read the same answer, and a page opened
    // after a check still knows its outcome.
    static UpdateCheckRecord *of(UpdaterService &service)
    {
        // The class has no Q_OBJECT, so findChild cannot look it up by its own type. The lookup
        // asks for a plain QObject, and the name alone justifies the cast below: no other direct
        // child of the service may carry this name.
        if (auto *record = service.findChild<QObject *>(name(), Qt::FindDirectChildrenOnly))
            return static_cast<UpdateCheckRecord *>(record);
        // Not a leak: the constructor passes the service as QObject parent, so the record is
        // deleted with the service and outlives the page that first asked for it.
        return new UpdateCheckRecord(service);
    }

    // False until a check has finished, so "no check yet" and "the last check ended otherwise"
    // look the same to callers.
    bool foundNothingNewer() const { return m_foundNothingNewer; }

private:
    static QString name() { return QStringLiteral("updateCheckRecord"); }

    explicit UpdateCheckRecord(UpdaterService &service) : QObject(&service)
    {
        setObjectName(name());
        // Each finished check overwrites the answer. After an upToDate result the flag is true; if
        // the next check ends with any other kind, it goes back to false and the badge disappears.
        connect(&service, &UpdaterService::updateCheckFinished, this, [this](const UpdateCheckResult &result) {
            m_foundNothingNewer = result.kind == UpdateCheckResult::Kind::upToDate;
        });
    }

    bool m_foundNothingNewer = false;
};

// Builds one bulleted row, used for real notes and for the fallback line alike. The label takes
// the stretch, so wrapped text gets the full width beside the bullet.
QWidget *updatesLineRow(const QString &text, bool wraps)
{
    auto *row = new QWidget;
    auto *line = hstack(10);
    line->setAlignment(Qt::AlignTop);
    // A 6 by 6 panel with radius 3 is a round dot. The 6 px top margin lowers it towards the
    // middle of the first text line, and the stretch below keeps it there when the text wraps to
    // several lines.
    auto *bullet = new RoundedPanel(SystemColors::purple, 3);
    bullet->setFixedSize(6, 6);
    auto *bulletColumn = vstack(0, QMargins(0, 6, 0, 0));
    bulletColumn->addWidget(bullet);
    bulletColumn->addStretch();
    line->addLayout(bulletColumn);
    auto *label = updatesLabel(text, updatesFont(TextStyle::callout), SettingsColors::primaryText, wraps);
    // shownLines() collects the rows by this object name, so the two strings must stay equal.
    label->setObjectName(QStringLiteral("releaseNoteLine"));
    line->addWidget(label, 1);
    row->setLayout(line);
    return row;
}

} // namespace

// Builds the three cards first, then connects the service, then fills in the state. The refresh
// methods use widget pointers that the builders set, so they must not run before the cards exist.
// The parameter has been moved from, which is why the body uses m_service.
UpdatesView::UpdatesView(std::shared_ptr<UpdaterService> updaterService, Clock &clock, QWidget *parent)
    : QWidget(parent), m_service(std::move(updaterService)), m_clock(clock), m_checkingReset(clock, checkingDuration)
{
    // Creates the record before this page connects to updateCheckFinished below. Slots run in the
    // order they were connected, so the record stores the new result before refreshBadge reads it;
    // the other way round the badge would show the previous check's outcome.
    UpdateCheckRecord::of(*m_service);
    auto *column = vstack(20, QMargins(0, 4, 0, 4));
    column->addWidget(buildAppCard());
    column->addWidget(buildWhatsNewCard());
    column->addWidget(buildPreferencesCard());
    column->addStretch();
    setLayout(column);

    connect(m_service.get(), &UpdaterService::releaseNotesChanged, this, &UpdatesView::refreshNotes);
    // A change of the loading state swaps the body between spinner and lines. The subtitle and the
    // derived lines depend on the notes alone, so they are left as they are.
    connect(m_service.get(), &UpdaterService::isLoadingReleaseNotesChanged, this, &UpdatesView::refreshNotesBody);
    connect(m_service.get(), &UpdaterService::updateCheckFinished, this, &UpdatesView::refreshBadge);
    connect(m_service.get(), &UpdaterService::automaticallyChecksForUpdatesChanged, this, [this] {
        // Without the blocker, setChecked would emit toggled, and the handler from
        // buildPreferencesCard would write the value straight back to the service that has just
        // announced it.
        const QSignalBlocker blocker(m_automaticSwitch);
        m_automaticSwitch->setChecked(m_service->automaticallyChecksForUpdates());
    });
    // The builders leave the subtitles empty and the notes body unfilled, so these calls give the
    // page its first contents. refreshNotes also fills the body through refreshNotesBody.
    refreshBadge();
    refreshCheckRow();
    refreshNotes();
}

UpdatesView::~UpdatesView() = default;

// Notes are requested each time the page is shown, not when it is built. The answer arrives
// through the release notes signals connected in the constructor.
void UpdatesView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_service->fetchReleaseNotes();
}

// Also sets m_badge, m_checkButton, m_checkIcon and m_checkSubtitle, which refreshBadge and
// refreshCheckRow use without a null check.
QWidget *UpdatesView::buildAppCard()
{
    QVBoxLayout *card = nullptr;
    RoundedPanel *panel = settingsCard(16, &card);

    auto *header = vstack(8, padding(24));
    auto *nameRow = hstack(10);
    nameRow->addWidget(updatesLabel(QStringLiteral("Tandro"), FontSpec{24, QFont::Bold, FontDesign::rounded},
                                    SettingsColors::primaryText));
    auto *badge = new RoundedPanel(SettingsColors::accent.opacity(0.12), 9);
    auto *badgeRow = hstack(5, QMargins(8, 4, 8, 4));
    badgeRow->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 10, SettingsColors::accentText));
    badgeRow->addWidget(
        updatesLabel(QStringLiteral("UP TO DATE"), FontSpec{9, QFont::Bold, FontDesign::rounded}, SettingsColors::accentText));
    badge->setLayout(badgeRow);
    // The badge is built once with a fixed text; refreshBadge decides whether it is visible.
    m_badge = badge;
    nameRow->addWidget(badge);
    nameRow->addStretch();
    header->addLayout(nameRow);

    const FontSpec subheadline = updatesFont(TextStyle::subheadline);
    auto *versionRow = hstack(12);
    auto *version = hstack(6);
    version->addWidget(updatesLabel(QStringLiteral("Version"), subheadline, SettingsColors::tertiaryText));
    version->addWidget(updatesLabel(UpdaterService::currentVersion(), subheadline.withWeight(QFont::Medium),
                                    SettingsColors::secondaryText));
    versionRow->addLayout(version);
    versionRow->addWidget(updatesLabel(QStringLiteral("•"), subheadline, updatesQuaternary));
    auto *build = hstack(6);
    build->addWidget(updatesLabel(QStringLiteral("Build"), subheadline, SettingsColors::tertiaryText));
    build->addWidget(updatesLabel(UpdaterService::buildNumber(), subheadline.withDesign(FontDesign::monospaced),
                                  SettingsColors::secondaryText));
    versionRow->addLayout(build);
    versionRow->addStretch();
    header->addLayout(versionRow);
    card->addLayout(header);
    card->addWidget(settingsRule(SettingsColors::subtleFill));

    m_checkButton = new SettingsContentButton;
    m_checkButton->setAccessibleName(QStringLiteral("Check for Updates"));
    auto *row = hstack(14, padding(16));
    m_checkIcon = new SettingsIconTile(QStringLiteral("arrow.down.circle"), SystemColors::blue, 40, 16);
    row->addWidget(m_checkIcon);
    auto *texts = vstack(2);
    texts->addWidget(updatesLabel(QStringLiteral("Check for Updates"), updatesFont(TextStyle::callout, QFont::Medium),
                                  SettingsColors::primaryText));
    // Empty here because the text depends on the feed and on a running check; refreshCheckRow sets
    // it.
    m_checkSubtitle = updatesLabel({}, updatesFont(TextStyle::caption), SettingsColors::tertiaryText);
    texts->addWidget(m_checkSubtitle);
    row->addLayout(texts, 1);
    row->addWidget(new SymbolView(QStringLiteral("chevron.right"), 12, updatesQuaternary));
    m_checkButton->setLayout(row);
    connect(m_checkButton, &QAbstractButton::clicked, this, &UpdatesView::checkForUpdates);
    card->addWidget(m_checkButton);
    return panel;
}

QWidget *UpdatesView::buildWhatsNewCard()
{
    QVBoxLayout *card = nullptr;
    RoundedPanel *panel = settingsCard(16, &card);
    auto *header = hstack(12, padding(20));
    header->addWidget(new SettingsIconTile(QStringLiteral("sparkles"), SystemColors::purple, 36, 14));
    auto *texts = vstack(2);
    texts->addWidget(updatesLabel(QStringLiteral("What's New"), updatesFont(TextStyle::headline, QFont::DemiBold),
                                  SettingsColors::primaryText));
    m_notesSubtitle = updatesLabel({}, updatesFont(TextStyle::caption), SettingsColors::tertiaryText);
    texts->addWidget(m_notesSubtitle);
    header->addLayout(texts, 1);
    card->addLayout(header);
    card->addWidget(settingsRule(SettingsColors::subtleFill));
    // An empty slot in the card. refreshNotesBody puts a single content widget in it and replaces
    // that widget as a whole on each change.
    m_notesBody = vstack(0);
    card->addLayout(m_notesBody);
    return panel;
}

QWidget *UpdatesView::buildPreferencesCard()
{
    QVBoxLayout *card = nullptr;
    RoundedPanel *panel = settingsCard(16, &card);
    auto *header = vstack(4, padding(20));
    header->addWidget(updatesLabel(QStringLiteral("Update Preferences"),
                                   updatesFont(TextStyle::headline, QFont::DemiBold), SettingsColors::primaryText));
    header->addWidget(updatesLabel(QStringLiteral("Configure how Tandro handles updates"),
                                   updatesFont(TextStyle::caption), SettingsColors::tertiaryText));
    card->addLayout(header);
    card->addWidget(settingsRule(SettingsColors::subtleFill));

    auto *automatic = hstack(14, padding(16));
    automatic->addWidget(
        new SettingsIconTile(QStringLiteral("arrow.triangle.2.circlepath"), SettingsColors::accent, 40, 16));
    auto *texts = vstack(2);
    texts->addWidget(updatesLabel(QStringLiteral("Automatic Updates"), updatesFont(TextStyle::callout, QFont::Medium),
                                  SettingsColors::primaryText));
    texts->addWidget(updatesLabel(QStringLiteral("Check for updates daily in background"),
                                  updatesFont(TextStyle::caption), SettingsColors::tertiaryText));
    automatic->addLayout(texts, 1);
    m_automaticSwitch = new SettingsSwitch(SettingsColors::accent);
    m_automaticSwitch->setAccessibleName(QStringLiteral("Automatic Updates"));
    // The stored value is set before toggled is connected, so building the page does not write the
    // setting back to the service.
    m_automaticSwitch->setChecked(m_service->automaticallyChecksForUpdates());
    connect(m_automaticSwitch, &QAbstractButton::toggled, this,
            [this](bool on) { m_service->setAutomaticallyChecksForUpdates(on); });
    automatic->addWidget(m_automaticSwitch);
    card->addLayout(automatic);
    card->addWidget(settingsRule(SettingsColors::subtleFill));

    auto *note = hstack(10, padding(16));
    note->addWidget(new SymbolView(QStringLiteral("checkmark.shield.fill"), 14, SettingsColors::accent));
    note->addWidget(updatesLabel(QStringLiteral("Tandro never installs updates itself; new versions open in your browser."),
                                 updatesFont(TextStyle::caption), SettingsColors::secondaryText, true),
                    1);
    card->addLayout(note);
    return panel;
}

// Shows the checking state for a fixed time that does not depend on the service's answer. After a
// click at 0 ms the row returns to normal at 2000 ms, whether the result comes after 300 ms or
// after 5000 ms; the result itself reaches the page through updateCheckFinished.
void UpdatesView::checkForUpdates()
{
    // The button is disabled in both cases, but this method is public and can be called without
    // it, so the conditions are tested again here.
    if (m_isCheckingForUpdates || !m_service->hasFeedURL())
        return;
    // The flag must be set before refreshCheckRow, which derives the whole row from it.
    m_isCheckingForUpdates = true;
    refreshCheckRow();
    m_service->checkForUpdates();
    m_checkingReset.schedule([this] {
        m_isCheckingForUpdates = false;
        refreshCheckRow();
    });
}

QString UpdatesView::noUpdateFeedText()
{
    return QStringLiteral("Unavailable: no update feed is set (\"%1\" in the preferences)").arg(FeedSoftwareUpdater::feedURLKey);
}

// Derives icon, subtitle, enabled state and opacity from two facts: whether a check is being shown
// and whether a feed is set. A running check takes precedence in the subtitle. Call it after every
// change of m_isCheckingForUpdates.
void UpdatesView::refreshCheckRow()
{
    m_checkIcon->setSpinning(m_isCheckingForUpdates, &m_clock);
    const bool hasFeed = m_service->hasFeedURL();
    // Disabled, the row says why.
    m_checkSubtitle->setText(m_isCheckingForUpdates ? QStringLiteral("Checking...")
                             : hasFeed              ? QStringLiteral("See if a new version is available")
                                                    : noUpdateFeedText());
    m_checkButton->setEnabled(!m_isCheckingForUpdates && hasFeed);
    m_checkButton->setContentOpacity(m_isCheckingForUpdates ? 0.7 : 1.0);
}

void UpdatesView::refreshBadge() { m_badge->setVisible(UpdateCheckRecord::of(*m_service)->foundNothingNewer()); }

void UpdatesView::refreshNotes()
{
    // The lines are derived once per notes, not on every drawing.
    const std::optional<ReleaseNotes> &notes = m_service->releaseNotes();
    m_lines = notes ? notes->listItems() : QStringList();
    // Notes without a date are treated like missing notes in the subtitle, which then names the
    // installed version; their lines are still shown.
    if (notes && notes->date) {
        // The calendar day is taken in local time: notes dated 23:30 UTC on the 5th show the 6th
        // in a zone two hours ahead.
        const QDate day = notes->date->toLocalTime().date();
        m_notesSubtitle->setText(QStringLiteral("Version ") + notes->version + QStringLiteral(" • ") +
                                 QLocale().toString(day, QStringLiteral("MMM d, yyyy")));
    } else {
        m_notesSubtitle->setText(QStringLiteral("Version ") + UpdaterService::currentVersion());
    }
    // Must come after m_lines is set, since the body is built from it.
    refreshNotesBody();
}

void UpdatesView::refreshNotesBody()
{
    // Deleting the old widget also takes it out of m_notesBody, so the slot never holds two
    // bodies. On the first call the pointer is null and the delete does nothing.
    delete m_notesContent;
    m_notesContent = new QWidget;
    if (m_service->isLoadingReleaseNotes()) {
        auto *row = hstack(8, padding(20));
        row->addWidget(new SettingsSpinner(m_clock));
        auto *text =
            updatesLabel(QStringLiteral("Loading release notes..."), updatesFont(TextStyle::caption), SettingsColors::tertiaryText);
        // isLoadingRowShown() recognises the loading state by this name. The label lacks the name
        // of a note line, so shownLines() is empty while loading.
        text->setObjectName(QStringLiteral("loadingReleaseNotes"));
        row->addWidget(text, 1);
        m_notesContent->setLayout(row);
    } else {
        auto *column = vstack(10, padding(20));
        // Reached both without notes and with notes that have no list items. The fallback goes
        // into a row but not into m_lines, so releaseNoteLines() is empty while shownLines()
        // returns one text.
        if (m_lines.isEmpty()) {
            column->addWidget(updatesLineRow(QStringLiteral("Initial release of Tandro"), false));
        } else {
            for (const QString &line : std::as_const(m_lines))
                column->addWidget(updatesLineRow(line, true));
        }
        m_notesContent->setLayout(column);
    }
    m_notesBody->addWidget(m_notesContent);
}

QAbstractButton *UpdatesView::checkButton() const { return m_checkButton; }
QString UpdatesView::whatsNewSubtitle() const { return m_notesSubtitle->text(); }
QString UpdatesView::checkSubtitle() const { return m_checkSubtitle->text(); }
// Tests isHidden rather than isVisible, because isVisible is also false while the page itself is
// not on screen.
bool UpdatesView::isUpToDateBadgeShown() const { return !m_badge->isHidden(); }

bool UpdatesView::isLoadingRowShown() const
{
    return m_notesContent && m_notesContent->findChild<QWidget *>(QStringLiteral("loadingReleaseNotes"));
}

QStringList UpdatesView::shownLines() const
{
    QStringList lines;
    if (!m_notesContent)
        return lines;
    for (const TextLabel *label : m_notesContent->findChildren<TextLabel *>(QStringLiteral("releaseNoteLine")))
        lines.append(label->text());
    return lines;
}

} // namespace tandro::ui
