// How the chat footer builds its toggles, model and mode buttons, the mode popover and the usage ring.
#include "ui/chat/ChatFooterView.h"

#include "ui/common/Accessible.h"
#include "ui/common/ChatPillButton.h"
#include "ui/common/NameRow.h"
#include "ui/common/Popover.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QLinearGradient>
#include <QPainter>

namespace tandro::ui {

namespace {

// In each of these pairs the first colour comes from a system colour's dark variant, or is a thin
// white, and the second is spelled out for the other appearance. The "On" colours tint a switch's
// symbol and words, the "Fill" ones its background; refresh() picks them only while the switch is
// on.
const DynamicColor kFooterAutoApplyOn{SystemColors::yellow.dark, rgb(0x92400E)};
const DynamicColor kFooterAutoApplyOnFill{SystemColors::yellow.opacity(0.15).dark, rgb(0xFEF3C7)};
const DynamicColor kFooterThinkingOn{SystemColors::purple.dark, rgb(0x7C3AED)};
const DynamicColor kFooterThinkingOnFill{SystemColors::purple.opacity(0.15).dark, rgb(0xEDE9FE)};
const DynamicColor kFooterQuaternaryFill{white(0.05), black(0.05)};

struct FooterModeRow {
    ChatMode mode;
    const char *icon;
    const char *title;
    const char *description;
};

// The order matters: ChatModePickerView appends its buttons in this order, and rowButton() looks
// them up by position, agent at 0 and plan at 1.
constexpr FooterModeRow kFooterModeRows[] = {
    {ChatMode::agent, "bolt.horizontal.fill", "Agent Mode", "AI decides whether to plan or act"},
    {ChatMode::plan, "list.bullet.clipboard.fill", "Plan Mode", "AI always creates a plan first"},
};

// A plain button holding a layout.
class FooterRowButton final : public QAbstractButton {
public:
    explicit FooterRowButton(QWidget *parent = nullptr) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus); // reached by Tab; a click leaves the focus where it is
    }
    // Without a layout this is an invalid size, which tells a parent layout that the button has no
    // preference.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }

protected:
    // QAbstractButton leaves this pure virtual, so it has to exist. It draws nothing because the
    // labels and symbols in the layout paint themselves.
    void paintEvent(QPaintEvent *) override {}
};

} // namespace

// The mode is read once, here: the checkmark and the checked state don't follow later changes.
// That is enough because a click on either row closes the popover, and the footer builds a new
// picker for each opening.
ChatModePickerView::ChatModePickerView(ChatBinding<ChatMode> chatMode, ChatBinding<bool> isPresented, QWidget *parent)
    : QWidget(parent), m_chatMode(std::move(chatMode)), m_isPresented(std::move(isPresented))
{
    auto *stack = vstack(4, padding(10));
    setLayout(stack);
    setScaledFixedWidth(this, 240);
    const ChatMode current = m_chatMode();
    for (const FooterModeRow &row : kFooterModeRows) {
        const bool active = row.mode == current;
        auto *button = new FooterRowButton(this);
        auto *content = hstack(10, padding(8));
        button->setLayout(content);
        auto *icon = new SymbolView(QString::fromLatin1(row.icon), 12,
                                    active ? ChatColors::textPrimary : ChatColors::textSecondary);
        icon->setFrame(QSize(24, 24));
        content->addWidget(icon);
        auto *texts = vstack(2);
        auto *title = new TextLabel(QString::fromLatin1(row.title), ChatFonts::rounded12Medium, ChatColors::textPrimary);
        title->setWordWrap(false);
        texts->addWidget(title);
        auto *description = new TextLabel(QString::fromLatin1(row.description), ChatFonts::rounded11,
                                          ChatColors::textTertiary);
        description->setWordWrap(false);
        texts->addWidget(description);
        content->addLayout(texts, 1);
        if (active)
            content->addWidget(new SymbolView(QStringLiteral("checkmark"), 10, ChatColors::textPrimary));
        // One of two: read as radio buttons named by their title, the
        // one in use checked.
        button->setAccessibleName(QString::fromLatin1(row.title));
        button->setAccessibleDescription(QString::fromLatin1(row.description));
        button->setCheckable(true);
        button->setChecked(active);
        setAccessibleRole(button, QAccessible::RadioButton);
        const ChatMode mode = row.mode;
        connect(button, &QAbstractButton::clicked, this, [this, mode] {
            // Choosing the mode already in use only closes the popover. For a real change the mode
            // is written first, so the footer's button has its new title before the second write
            // closes the card that holds this row.
            if (m_chatMode() != mode)
                m_chatMode.write(mode);
            m_isPresented.write(false);
        });
        stack->addWidget(button);
        m_rows.append(button);
    }
}

// Relies on the order of kFooterModeRows. A mode other than agent maps to the second row, and
// value() yields null rather than failing if the row isn't there.
QAbstractButton *ChatModePickerView::rowButton(ChatMode mode) const
{
    return m_rows.value(mode == ChatMode::agent ? 0 : 1);
}

ChatFooterUsageRing::ChatFooterUsageRing(QWidget *parent) : QAbstractButton(parent)
{
    setScaledFixedSize(this, {24, 24});
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus); // reached by Tab; a click leaves the focus where it is
    repaintOnAppearanceChange(this);
    connect(this, &QAbstractButton::clicked, this, &ChatFooterUsageRing::showDetails);
}

// The cast to double comes before the division, since whole numbers would give 0 for everything
// below the limit. 50000 of 200000 gives 0.25; 250000 of 200000 gives 1.25, cut to 1. A negative
// size ends at 0.
double ChatFooterUsageRing::share(qint64 currentContextSize, qint64 tokenLimit)
{
    if (tokenLimit <= 0)
        return 0;
    return std::clamp(double(currentContextSize) / double(tokenLimit), 0.0, 1.0);
}

// The exact share is kept for drawing, and only the texts are rounded: 0.256 reads "26%". Details
// that are already open keep the number they were built with, because their label is filled in
// showDetails().
void ChatFooterUsageRing::setUsage(qint64 currentContextSize, qint64 tokenLimit)
{
    m_share = share(currentContextSize, tokenLimit);
    setToolTip(QStringLiteral("%1%").arg(qRound(m_share * 100)));
    // Named by what it shows, not by its number alone.
    setAccessibleName(QStringLiteral("Context Used: %1%").arg(qRound(m_share * 100)));
    update();
}

void ChatFooterUsageRing::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is 2.5 wide and centred on the outline, so the inset keeps the stroke inside the
    // widget. At the unscaled 24 by 24 the circle is 16 across.
    const QRectF ring = QRectF(rect()).adjusted(4, 4, -4, -4);
    painter.setPen(QPen(ChatColors::fillStrong.current(), 2.5));
    painter.drawEllipse(ring);
    // The thresholds test the unrounded share: 0.896 reads "90%" in the tooltip but is still drawn
    // in the warning colour, as error starts at exactly 0.9.
    const DynamicColor color = m_share >= 0.9 ? ChatColors::error : m_share >= 0.7 ? ChatColors::warning : ChatColors::accent;
    painter.setPen(QPen(color.current(), 2.5, Qt::SolidLine, Qt::RoundCap));
    // QPainter counts in sixteenths of a degree, from three o'clock, counterclockwise. Starting at
    // 90 * 16 puts the beginning at the top, and the negative span runs clockwise: a share of 0.25
    // spans -1440, a quarter turn ending at three o'clock.
    painter.drawArc(ring, 90 * 16, -qRound(m_share * 360 * 16));
}

// A click toggles the details. The card deletes itself on closing, and m_details is a QPointer, so
// it becomes null with the card and the next click builds a new one with the current share.
void ChatFooterUsageRing::showDetails()
{
    if (m_details) {
        m_details->close();
        return;
    }
    auto *card = new PopoverCard(12, this);
    card->setAttribute(Qt::WA_DeleteOnClose);
    auto *body = vstack(8, padding(12));
    card->stack()->addLayout(body);
    auto *label = new TextLabel(QStringLiteral("Context used: %1%").arg(qRound(m_share * 100)), ChatFonts::rounded11,
                                ChatColors::textSecondary);
    label->setWordWrap(false);
    body->addWidget(label);
    auto *summarize = new ChatPillButton(QStringLiteral("sparkles"), QStringLiteral("Summarize & Start New Chat"));
    summarize->setFontSpec(ChatFonts::rounded12Medium);
    summarize->setColors(ChatColors::textPrimary, ChatColors::subtleFill);
    // The card is the connection's context, so the connection ends with it. Closing only schedules
    // the card's deletion, which lets the lambda go on to the callback. The callback is looked up
    // at the click, so one set while the card is open is still used.
    connect(summarize, &QAbstractButton::clicked, card, [this, card] {
        card->close();
        if (m_onSummarize)
            m_onSummarize();
    });
    body->addWidget(summarize);
    m_details = card;
    card->popup(this);
}

// The buttons are made without a parent and get one when they join m_row, which is already the
// footer's layout. Each click writes to a binding or to the mode popover's flag, and the buttons'
// looks are then derived from that state, not from the click.
ChatFooterView::ChatFooterView(Bindings bindings, PickerBuilder aiServicePickerView, QWidget *parent)
    : QWidget(parent), m_bindings(std::move(bindings)), m_pickerBuilder(std::move(aiServicePickerView)),
      m_row(new NameRow(8, QMargins(16, 12, 16, 12))), m_autoApply(new ChatPillButton), m_model(new ChatPillButton),
      m_thinking(new ChatPillButton), m_mode(new ChatPillButton), m_ring(new ChatFooterUsageRing)
{
    setObjectName(QStringLiteral("ChatFooterView"));
    setLayout(m_row);
    m_autoApply->setTitle(QStringLiteral("Auto-Apply"));
    // Both switches read as check boxes with their state.
    m_autoApply->setCheckable(true);
    m_thinking->setCheckable(true);
    m_thinking->setAccessibleName(QStringLiteral("Thinking"));
    m_autoApply->setFontSpec(ChatFonts::rounded12Medium);
    m_model->setFontSpec(ChatFonts::rounded12Medium);
    m_model->setTrailingSymbol(QStringLiteral("chevron.up"), 8);
    m_model->setColors(ChatColors::textPrimary, kFooterQuaternaryFill);
    m_thinking->setFrameSize(QSize(28, 28));
    m_mode->setFontSpec(ChatFonts::rounded12Medium);
    m_mode->setTrailingSymbol(QStringLiteral("chevron.up"), 8);
    m_mode->setColors(ChatColors::textPrimary, kFooterQuaternaryFill);

    m_row->addWidget(m_autoApply);
    m_row->addWidget(m_model);
    // A long model name gives way before the switches' words.
    m_row->givesWayFirst(m_model);
    m_row->addStretch(1);
    m_row->addWidget(m_thinking);
    m_row->addWidget(m_mode);
    m_row->addWidget(m_ring);

    // Qt flips a checkable button by itself on a click. refresh() then sets the checked state from
    // the binding, so the switch shows what the owner holds even if the write had no effect.
    connect(m_autoApply, &QAbstractButton::clicked, this, [this] {
        m_bindings.autoApply.write(!m_bindings.autoApply());
        refresh();
    });
    connect(m_model, &QAbstractButton::clicked, this, [this] {
        m_bindings.showAIServicePicker.write(!m_bindings.showAIServicePicker());
        refresh();
    });
    connect(m_thinking, &QAbstractButton::clicked, this, [this] {
        const bool on = !m_bindings.thinkingMode();
        m_bindings.thinkingMode.write(on);
        refresh();
        // Runs only when thinking is switched on, and after the write and the refresh, so the
        // callback finds the new state in place.
        if (on && m_onThinkingEnabled)
            m_onThinkingEnabled();
    });
    connect(m_mode, &QAbstractButton::clicked, this, [this] { setShowModePicker(!m_showModePicker); });
    repaintOnAppearanceChange(this);
    // Comes last because it reads the bindings and touches all the buttons. Until setValues() is
    // called, the model button is filled from the default Values.
    refresh();
}

void ChatFooterView::setValues(Values values)
{
    m_values = std::move(values);
    m_ring->setUsage(m_values.currentContextSize, m_values.tokenLimit);
    refresh();
}

// The copy has to come before the move, which may leave fn empty.
void ChatFooterView::setOnSummarize(std::function<void()> fn)
{
    m_onSummarize = fn;
    m_ring->setOnSummarize(std::move(fn));
}

void ChatFooterView::setUsageIndicator(QWidget *indicator)
{
    QWidget *old = m_indicator ? m_indicator : m_ring;
    delete m_row->replaceWidget(old, indicator); // the layout hands back the old item
    // The layout gives up only its item, not the widget, which would otherwise stay visible as a
    // child of the footer. The ring is just hidden, never deleted here, since setValues() and
    // setOnSummarize() go on using it; an earlier indicator is deleted.
    old->hide();
    if (old != m_ring)
        old->deleteLater();
    m_indicator = indicator;
}

// Brings every button in line with the bindings and m_values, then opens or closes the model
// popover to match. Nothing here listens to the bindings, so a change made outside shows only
// after this is called.
void ChatFooterView::refresh()
{
    const bool autoApply = m_bindings.autoApply();
    m_autoApply->setChecked(autoApply);
    m_autoApply->setSymbol(autoApply ? QStringLiteral("bolt.fill") : QStringLiteral("bolt.slash.fill"), 12);
    m_autoApply->setColors(autoApply ? kFooterAutoApplyOn : SystemColors::secondary,
                           autoApply ? kFooterAutoApplyOnFill : SystemColors::secondary.opacity(0.1));

    const AIService &service = m_values.selectedAIService;
    m_model->setSymbol(service.isCopilot ? QStringLiteral("sparkles") : QString(), 9);
    m_model->setTitle(service.name);
    // A picker says what it picks, then what is picked.
    m_model->setAccessibleName(QStringLiteral("Model: ") + service.name);
    m_model->setVisible(m_values.modelSettled);

    const bool thinking = m_bindings.thinkingMode();
    m_thinking->setChecked(thinking);
    m_thinking->setSymbol(thinking ? QStringLiteral("brain.fill") : QStringLiteral("brain"), 12);
    m_thinking->setColors(thinking ? kFooterThinkingOn : SystemColors::secondary,
                          thinking ? kFooterThinkingOnFill : SystemColors::secondary.opacity(0.1));
    m_thinking->setToolTip(thinking ? QStringLiteral("Thinking: On") : QStringLiteral("Thinking: Off"));

    m_mode->setTitle(m_bindings.chatMode() == ChatMode::plan ? QStringLiteral("Plan Mode")
                                                              : QStringLiteral("Agent Mode"));
    // Reads the title back, so it must follow setTitle().
    m_mode->setAccessibleName(QStringLiteral("Mode: ") + m_mode->title());
    setAccessibleExpanded(m_mode, m_showModePicker);
    syncModelPopover();
}

// Makes the model popover follow its binding, and may be called any number of times: an open card
// is kept as it is. Without a picker builder no card opens, even if the binding says it is shown.
void ChatFooterView::syncModelPopover()
{
    const bool shown = m_bindings.showAIServicePicker();
    // The search text is cleared only on the step from shown to hidden. On the first call
    // m_lastPickerShown is empty, so a picker that starts out hidden leaves the text alone.
    if (m_lastPickerShown && *m_lastPickerShown && !shown)
        m_bindings.modelSearchText.write(QString());
    m_lastPickerShown = shown;
    setAccessibleExpanded(m_model, shown);
    if (shown && !m_modelPopover && m_pickerBuilder) {
        auto *card = new PopoverCard(10, this);
        card->setAttribute(Qt::WA_DeleteOnClose);
        card->setAccessibleName(QStringLiteral("Choose a Model"));
        if (QWidget *content = m_pickerBuilder())
            card->stack()->addWidget(content);
        m_modelPopover = card;
        // A click outside (or the picker itself) closes the card.
        connect(card, &PopoverCard::closed, this, [this] {
            // When the binding caused the closing, it is already false and nothing more happens.
            // After a click outside it is still true: writing false and refreshing then clears the
            // search text through syncModelPopover().
            if (m_bindings.showAIServicePicker()) {
                m_bindings.showAIServicePicker.write(false);
                refresh();
            }
        });
        card->popup(m_model);
    } else if (!shown && m_modelPopover) {
        m_modelPopover->close();
    }
}

void ChatFooterView::setShowModePicker(bool show)
{
    m_showModePicker = show;
    setAccessibleExpanded(m_mode, show);
    if (show && !m_modePopover) {
        auto *card = new PopoverCard(12, this);
        card->setAttribute(Qt::WA_DeleteOnClose);
        card->setAccessibleName(QStringLiteral("Choose a Mode"));
        ChatBinding<bool> presented{[this] { return m_showModePicker; }, [this](bool v) { setShowModePicker(v); }};
        // Wraps the footer's own binding so that a choice in the popover also refreshes the mode
        // button.
        ChatBinding<ChatMode> mode{m_bindings.chatMode.get, [this](ChatMode m) {
                                       m_bindings.chatMode.write(m);
                                       refresh();
                                   }};
        card->stack()->addWidget(new ChatModePickerView(mode, presented));
        m_modePopover = card;
        // Sets the flag directly instead of calling setShowModePicker(false), which could try to
        // close the same card again. Without this, the next click on the mode button after a click
        // outside would turn the flag off rather than open the popover.
        connect(card, &PopoverCard::closed, this, [this] {
            m_showModePicker = false;
            setAccessibleExpanded(m_mode, false);
        });
        card->popup(m_mode);
    } else if (!show && m_modePopover) {
        m_modePopover->close();
    }
}

void ChatFooterView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), ChatColors::backgroundPrimary.opacity(0.8).current());
    // The gradient runs from the bottom edge up: a faint accent that fades to nothing at the top,
    // laid over the background and under the one-point line along the top edge.
    QLinearGradient glow(QPointF(0, height()), QPointF(0, 0));
    glow.setColorAt(0, ChatColors::accent.opacity(0.03).current());
    glow.setColorAt(1, QColor(0, 0, 0, 0));
    painter.fillRect(rect(), glow);
    painter.fillRect(QRectF(0, 0, width(), 1), ChatColors::accent.opacity(0.1).current());
}

} // namespace tandro::ui
