// How the shortcuts page builds its cards of shortcut recorders and the system-wide switch.
#include "ui/settings/ShortcutsView.h"

#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"
#include "ui/settings/SettingsWidgets.h"
#include "ui/settings/ShortcutSettings.h"

#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QToolButton>

namespace tandro::ui {

namespace {

struct ShortcutItem {
    const char *title;
    const char *description;
    // The name handed to ShortcutSettingsProtocol, not a text for display; recorders are found by
    // it too.
    const char *shortcut;
};

struct ShortcutSection {
    const char *title;
    const char *description;
    // An initializer_list does not own its items. It stays valid here because the table below is
    // initialised in place with static storage; a copied section would still point into that
    // table.
    std::initializer_list<ShortcutItem> items;
};

// The order here is the order of the cards and their rows. shortcutTitle() and shortcutRefusal()
// walk the same table, so an added row also joins the check for duplicate keys. A new section
// title gets the gray colour and the keyboard symbol unless shortcutSectionColor() and
// sectionSymbol() learn it.
const ShortcutSection shortcutSections[] = {
    {"App", "General application controls", {{"Open Settings", "Open this settings panel", "openSettings"}}},
    {"Chat",
     "Control conversations and AI responses",
     {{"Capture Code", "Attach selected code from Xcode", "captureCode"},
      {"Stop Generation", "Cancel AI response in progress", "stopGeneration"},
      {"New Chat", "Start a new conversation", "newChat"}}},
    {"Tools",
     "Quick access to developer tools",
     {{"Commit Changes", "Open git commit dialog", "openCommitDialog"},
      {"Model Selector", "Switch between AI models", "openModelPicker"}}},
};

DynamicColor shortcutSectionColor(const QString &title)
{
    if (title == QLatin1String("Chat"))
        return SystemColors::blue;
    if (title == QLatin1String("Tools"))
        return SystemColors::orange;
    return SystemColors::gray;
}

FontSpec shortcutsFont(TextStyle style, QFont::Weight weight = QFont::Normal)
{
    return textStyle(style, weight, FontDesign::rounded);
}

} // namespace

// A name that is not in the table comes back unchanged, so a recorder still has some text for its
// accessible name.
QString shortcutTitle(const QString &name)
{
    for (const ShortcutSection &section : shortcutSections)
        for (const ShortcutItem &item : section.items)
            if (name == QLatin1String(item.shortcut))
                return QString::fromUtf8(item.title);
    return name;
}

QString shortcutRefusal(const ShortcutSettingsProtocol &shortcuts, const QString &name, QKeyCombination chord)
{
    // Shift does not count: Shift+N is refused here, while Ctrl+N and Ctrl+Shift+N go on to the
    // duplicate check.
    if (!(chord.keyboardModifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return QStringLiteral("Use Ctrl, Alt or Meta with the key");
    // Compared as a whole sequence of one chord, so an action without keys, whose sequence is
    // empty, does not match.
    const QKeySequence keys(chord);
    for (const ShortcutSection &section : shortcutSections)
        for (const ShortcutItem &item : section.items) {
            const QString other = QString::fromUtf8(item.shortcut);
            // The action's own name is skipped, so typing the keys it already has is accepted.
            // Keys are read from the settings each time and so include recordings made since the
            // page was built.
            if (other != name && shortcuts.keys(other) == keys)
                return QStringLiteral("Already used by ") + QString::fromUtf8(item.title);
        }
    return {};
}

ShortcutRecorder::ShortcutRecorder(std::shared_ptr<ShortcutSettingsProtocol> shortcuts, QString name, QWidget *parent)
    : QKeySequenceEdit(parent), m_shortcuts(std::move(shortcuts)), m_name(std::move(name))
{
    setClearButtonEnabled(true);
    // A field like the page's other inputs: the keys on the window's
    // background in a rounded frame, the accent around it while recording.
    setScaledFixedWidth(this, 136);
    setTextFixedHeight(this, 32, shortcutsFont(TextStyle::body), 7);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // The line edit is a child that QKeySequenceEdit makes for itself and offers no accessor for,
    // hence the search and the null checks wherever m_field is used.
    m_field = findChild<QLineEdit *>();
    if (m_field) {
        m_field->setFrame(false);
        m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
        setScaledFont(m_field, shortcutsFont(TextStyle::body));
        // The inner field must stay transparent, or it would cover the rounded box that
        // paintEvent() draws beneath it.
        m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    }
    if (layout())
        layout()->setContentsMargins(10, 0, 4, 0);
    const QString title = shortcutTitle(m_name);
    setAccessibleName(title);
    // The field inside takes the focus: it is what assistive technology reads.
    if (m_field) {
        m_field->setAccessibleName(title);
        m_field->setAccessibleDescription(QStringLiteral("Keyboard shortcut"));
    }
    // The clear button is reached by Tab too, named for its action.
    if (m_field) {
        for (QToolButton *clear : m_field->findChildren<QToolButton *>()) {
            clear->setFocusPolicy(Qt::TabFocus);
            clear->setAccessibleName(QStringLiteral("Clear ") + title);
        }
    }
    // Fills the field before the connections below exist; later changes arrive through
    // keysChanged.
    showKeysInForce();
    followAppearance();
    connect(&Theme::instance(), &Theme::appearanceChanged, this, &ShortcutRecorder::followAppearance);
    // The clear button empties the edit without a key press (a recording
    // empties it too as it starts, which clears nothing).
    connect(this, &QKeySequenceEdit::keySequenceChanged, this, [this](const QKeySequence &keys) {
        // keyPressEvent() raises this flag around the base class handler and deals with the typed
        // keys itself, so changes made in there are not taken for a click on the clear button.
        if (m_inKeyPress)
            return;
        // Stores the clear just when there is something to clear, which spares the settings a
        // write for a shortcut that has no keys.
        if (keys.isEmpty() && !m_shortcuts->keys(m_name).isEmpty())
            store(keys);
        // Kept apart from the store above: with no keys in force a clear writes nothing, but it
        // still has to remove an old refusal.
        if (keys.isEmpty())
            setRefusal({});
    });
    // Follows changes from elsewhere as well as this recorder's own. In store() the keys may be
    // shown twice, which does no harm because showKeysInForce() leaves an equal sequence alone.
    connect(m_shortcuts.get(), &ShortcutSettingsProtocol::keysChanged, this, [this](const QString &changed) {
        if (changed == m_name)
            showKeysInForce();
    });
}

// A palette holds plain colours, and current() picks them for the appearance of the moment. The
// constructor therefore calls this once and again on each appearanceChanged.
void ShortcutRecorder::followAppearance()
{
    QPalette colors = palette();
    colors.setColor(QPalette::Base, Qt::transparent);
    colors.setColor(QPalette::Text, SettingsColors::primaryText.current());
    colors.setColor(QPalette::PlaceholderText, SettingsColors::tertiaryText.current());
    colors.setColor(QPalette::Window, SettingsColors::primaryBackground.current());
    colors.setColor(QPalette::Button, SettingsColors::primaryBackground.current());
    colors.setColor(QPalette::ButtonText, SettingsColors::secondaryText.current());
    setPalette(colors);
    if (m_field)
        m_field->setPalette(colors);
    update();
}

DynamicColor ShortcutRecorder::fieldFill() { return SettingsColors::primaryBackground; }

DynamicColor ShortcutRecorder::fieldBorder() const
{
    return hasFocus() ? SettingsColors::accent.opacity(0.5) : SettingsColors::cardBorder;
}

// Draws just the box and does not call the base class; the keys themselves are painted by the
// transparent line edit on top.
void ShortcutRecorder::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side puts the middle of a 1-wide outline on pixel centres: a box 136
    // wide runs from 0.5 to 135.5, so the line stays sharp and inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    fillRoundedRect(painter, box, recorderRadius, fieldFill().current());
    strokeRoundedRect(painter, box, recorderRadius, fieldBorder().current(), hasFocus() ? 2 : 1);
}

void ShortcutRecorder::focusInEvent(QFocusEvent *event)
{
    QKeySequenceEdit::focusInEvent(event);
    // fieldBorder() and the outline's width depend on hasFocus(), so the box is repainted when
    // focus comes and, below, when it goes.
    update();
}

void ShortcutRecorder::focusOutEvent(QFocusEvent *event)
{
    QKeySequenceEdit::focusOutEvent(event);
    update();
}

// Esc and plain Tab are taken out first, since the base class would record them as keys. Anything
// else goes to the base class, and the chord it recorded is then either refused, with the keys in
// force put back, or stored.
void ShortcutRecorder::keyPressEvent(QKeyEvent *event)
{
    // Keeps just the four modifiers that matter here, so a flag such as the keypad's does not stop
    // Esc from counting as bare. Ctrl+Esc does not count as bare and can be recorded.
    const Qt::KeyboardModifiers held =
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier);
    if (event->key() == Qt::Key_Escape && held == Qt::NoModifier) {
        // Esc ends the recording and keeps what was in force.
        showKeysInForce();
        setRefusal({});
        clearFocus();
        return;
    }
    // A shortcut needs Ctrl, Alt or Meta: Tab and Shift+Tab alone move on.
    if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) && (held & ~Qt::ShiftModifier) == 0) {
        showKeysInForce();
        // True moves forward. Backtab, and Tab with Shift held, give false and move back.
        focusNextPrevChild(event->key() == Qt::Key_Tab && held == Qt::NoModifier);
        return;
    }
    m_inKeyPress = true;
    QKeySequenceEdit::keyPressEvent(event);
    m_inKeyPress = false;
    const QKeySequence typed = keySequence();
    // A modifier pressed alone leaves the sequence empty: holding Ctrl comes here first, and the
    // recording goes on until the N of Ctrl+N arrives.
    if (typed.isEmpty())
        return;
    // One chord is a shortcut: the first one ends the recording.
    const QKeyCombination chord = typed[0];
    const QString refusal = shortcutRefusal(*m_shortcuts, m_name, chord);
    if (!refusal.isEmpty()) {
        {
            // Putting the old keys back is not an edit by the user, so the keySequenceChanged
            // handler must not see it. The direct call is used instead of showKeysInForce(), which
            // would skip setKeySequence() when the sequences are equal and leave the recording
            // running.
            const QSignalBlocker blocker(this);
            setKeySequence(m_shortcuts->keys(m_name)); // also ends this recording
        }
        setRefusal(refusal);
        // The focus stays in the field, so another chord can be tried at once.
        return;
    }
    setRefusal({});
    // Stores the checked chord by itself, so what is saved is exactly what shortcutRefusal()
    // accepted.
    store(QKeySequence(chord));
    clearFocus();
}

void ShortcutRecorder::setRefusal(const QString &refusal)
{
    // refusalChanged goes out just when the text differs, so repeating the same refused chord does
    // not update the label again.
    if (refusal == m_refusal)
        return;
    m_refusal = refusal;
    Q_EMIT refusalChanged(refusal);
}

void ShortcutRecorder::store(const QKeySequence &keys)
{
    m_shortcuts->setKeys(m_name, keys);
    // Reads the keys back instead of trusting the argument, so the field shows what the settings
    // hold after the write.
    showKeysInForce();
}

void ShortcutRecorder::showKeysInForce()
{
    const QKeySequence keys = m_shortcuts->keys(m_name);
    if (keys != keySequence()) {
        // Without the blocker the keySequenceChanged handler would treat this update as the user's
        // own, since it runs outside a key press when it follows keysChanged.
        const QSignalBlocker blocker(this);
        setKeySequence(keys);
    }
}

// ---------------------------------------------------------------------------

ShortcutsView::ShortcutsView(std::shared_ptr<ShortcutSettingsProtocol> shortcuts, QWidget *parent)
    : QWidget(parent), m_shortcuts(std::move(shortcuts))
{
    auto *column = vstack(20, QMargins(0, 4, 0, 4));
    m_note = new TextLabel({}, shortcutsFont(TextStyle::subheadline), SettingsColors::secondaryText);
    column->addWidget(m_note);

    // Where the session lets us take keys from every application, the user decides.
    auto *scope = new RoundedPanel(SettingsColors::secondaryBackground, 10);
    scope->setStroke(SettingsColors::border, 1);
    auto *scopeRow = hstack(16, padding(16));
    auto *scopeTexts = vstack(4);
    scopeTexts->addWidget(new TextLabel(QStringLiteral("System-Wide Shortcuts"),
                                        shortcutsFont(TextStyle::body, QFont::Medium), SettingsColors::primaryText));
    scopeTexts->addWidget(new TextLabel(
        m_shortcuts->systemWideAvailable()
            ? QStringLiteral("Take these keys in every application, not only while Tandro is focused")
            : QStringLiteral("Not available in this session: the desktop does not let applications take keys"),
        shortcutsFont(TextStyle::caption), SettingsColors::secondaryText));
    scopeRow->addLayout(scopeTexts, 1);
    m_systemWide = new SettingsSwitch(SettingsColors::accent);
    m_systemWide->setAccessibleName(QStringLiteral("System-Wide Shortcuts"));
    // Availability is read while the page is built, for this state and for the text beside it;
    // refreshScope() later updates the note and the checked state.
    m_systemWide->setEnabled(m_shortcuts->systemWideAvailable());
    // Passes the choice on without touching the note, which follows when systemWideChanged leads
    // to refreshScope().
    connect(m_systemWide, &QAbstractButton::toggled, this, [this](bool on) { m_shortcuts->setSystemWide(on); });
    scopeRow->addWidget(m_systemWide, 0, Qt::AlignTop);
    scope->setLayout(scopeRow);
    column->addWidget(scope);

    for (const ShortcutSection &section : shortcutSections) {
        const QString title = QString::fromUtf8(section.title);
        const DynamicColor color = shortcutSectionColor(title);
        QVBoxLayout *card = nullptr;
        RoundedPanel *panel = settingsCard(16, &card);
        panel->setObjectName(title);
        auto *header = hstack(12, padding(20));
        header->addWidget(new SettingsIconTile(sectionSymbol(title), color, 36, 14));
        auto *headerTexts = vstack(2);
        headerTexts->addWidget(
            new TextLabel(title, shortcutsFont(TextStyle::headline, QFont::DemiBold), SettingsColors::primaryText));
        headerTexts->addWidget(new TextLabel(QString::fromUtf8(section.description), shortcutsFont(TextStyle::caption),
                                             SettingsColors::tertiaryText));
        header->addLayout(headerTexts, 1);
        card->addLayout(header);
        card->addWidget(settingsRule(SettingsColors::subtleFill));
        // Needs at least one item in each section. The last row gets no rule below it, so the
        // three rows of Chat are parted by two rules.
        const auto last = section.items.end() - 1;
        for (auto item = section.items.begin(); item != section.items.end(); ++item) {
            auto *row = hstack(14, QMargins(16, 14, 16, 14));
            auto *texts = vstack(2);
            texts->addWidget(new TextLabel(QString::fromUtf8(item->title),
                                           shortcutsFont(TextStyle::callout, QFont::Medium), SettingsColors::primaryText));
            texts->addWidget(new TextLabel(QString::fromUtf8(item->description), shortcutsFont(TextStyle::caption),
                                           SettingsColors::tertiaryText));
            row->addLayout(texts, 1);
            // The recorders share one settings object with the page, so a recording in one row is
            // seen at once by the duplicate check of the others.
            auto *recorder = new ShortcutRecorder(m_shortcuts, QString::fromUtf8(item->shortcut));
            row->addWidget(recorder);
            card->addLayout(row);
            // Why a combination was refused, under the action's texts while it applies.
            auto *refusal = new TextLabel({}, shortcutsFont(TextStyle::caption, QFont::Medium), SettingsColors::errorText);
            refusal->setAccessibleName(recorder->shortcutName() + QStringLiteral(" refusal"));
            // Hidden explicitly, so that showing the page does not show the empty label along with
            // its other children.
            refusal->hide();
            texts->addWidget(refusal);
            connect(recorder, &ShortcutRecorder::refusalChanged, refusal, [refusal](const QString &text) {
                refusal->setText(text);
                refusal->setVisible(!text.isEmpty());
            });
            if (item != last)
                card->addWidget(settingsRule(SettingsColors::subtleFill, 16));
        }
        column->addWidget(panel);
    }
    column->addStretch();
    setLayout(column);

    connect(m_shortcuts.get(), &ShortcutSettingsProtocol::systemWideChanged, this, &ShortcutsView::refreshScope);
    // Sets the first note and switch state; both widgets must exist by now.
    refreshScope();
}

QString ShortcutsView::sectionSymbol(const QString &title)
{
    if (title == QLatin1String("Chat"))
        return QStringLiteral("bubble.left.and.bubble.right.fill");
    if (title == QLatin1String("Tools"))
        return QStringLiteral("wrench.and.screwdriver.fill");
    if (title == QLatin1String("App"))
        return QStringLiteral("app.badge.fill");
    return QStringLiteral("keyboard");
}

void ShortcutsView::refreshScope()
{
    const bool systemWide = m_shortcuts->systemWideAvailable() && m_shortcuts->systemWide();
    m_note->setText(systemWide
                        ? QStringLiteral("These shortcuts work system-wide, even when Tandro is in the background or minimized.")
                        : QStringLiteral("These shortcuts work while Tandro is focused."));
    // Without the blocker setChecked() would emit toggled, and showing a state would send it back
    // to the settings as if the user had chosen it.
    const QSignalBlocker blocker(m_systemWide);
    m_systemWide->setChecked(systemWide);
}

QString ShortcutsView::note() const { return m_note->text(); }

// Searches the whole widget tree below the page, since the recorders sit inside the cards; an
// unknown name gives null.
ShortcutRecorder *ShortcutsView::recorder(const QString &name) const
{
    for (ShortcutRecorder *candidate : findChildren<ShortcutRecorder *>())
        if (candidate->shortcutName() == name)
            return candidate;
    return nullptr;
}

} // namespace tandro::ui
