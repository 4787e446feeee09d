// How the command and mention suggestion lists build their rows, badges and popover card.
#include "ui/chat/ChatSuggestionViews.h"

#include "ui/common/Accessible.h"

#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QPainter>
#include <QScrollArea>

namespace tandro::ui {

// Turns a list of options and a highlighted index into rows of child widgets, once for commands
// and once for mentions. Each call to setCommands or setSuggestions deletes the earlier widgets
// through clearChatLayout and builds new ones, so pointers handed out by rows() last only until
// the next call. A click goes from its row to the callback given to setOnSelect, if there is one,
// and does not move the highlight. Rows paint only their highlight; the list widgets paint the
// card behind them.
QString commandSymbol(ChatCommand command)
{
    return command == ChatCommand::tests ? QStringLiteral("flask") : QStringLiteral("doc.text");
}

// Splits commands the same way as commandSymbol, so a further kind of command needs its case in
// both.
QString commandDescription(ChatCommand command)
{
    return command == ChatCommand::tests ? QStringLiteral("Generate unit tests for the current file or selected code")
                                         : QStringLiteral("Generate documentation for the current file or selected code");
}

void clearChatLayout(QLayout *layout)
{
    // takeAt hands over ownership of the item and gives null once the layout is empty, which ends
    // the loop. Deleting a layout does not delete the widgets it manages, so the recursive call
    // empties a nested layout before it goes.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QLayout *inner = item->layout())
            clearChatLayout(inner);
        // The widget is null for a nested layout or a spacer, and deleting null does nothing.
        // Widgets go at once, so no pointer to them may be used afterwards.
        delete item->widget();
        delete item;
    }
}

SuggestionRowButton::SuggestionRowButton(DynamicColor selectedFill, QWidget *parent)
    : QAbstractButton(parent), m_selectedFill(selectedFill)
{
    setCursor(Qt::PointingHandCursor);
    // Without a focus policy a click leaves the keyboard focus where it was, so typing can go on
    // while the list is open.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    repaintOnAppearanceChange(this);
}

void SuggestionRowButton::setSelected(bool selected)
{
    m_selected = selected;
    update();
}

// The vertical size policy is Fixed, so this height becomes the row's height and follows what its
// layout holds. The 100 by 32 fallback serves a row that has no layout yet.
QSize SuggestionRowButton::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(100, 32); }

// Draws only the highlight; the icon, texts and badge are child widgets that paint themselves on
// top. An unselected row draws nothing, which lets the list's card show through.
void SuggestionRowButton::paintEvent(QPaintEvent *)
{
    if (!m_selected)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRoundedRect(painter, QRectF(rect()).adjusted(4, 0, -4, 0), 6, m_selectedFill.current());
}

namespace {

// The "Enter" / return badge of a highlighted row.
QWidget *suggestionKeyBadge(const QString &text, FontSpec font)
{
    // Shown on the selected row, over the accent.
    auto *badge = new RoundedPanel(ChatColors::textOnAccent.opacity(0.12), 4);
    auto *row = hstack(0, padding(6, 2));
    badge->setLayout(row);
    auto *label = new TextLabel(text, font, ChatColors::secondaryTextOnAccent);
    label->setWordWrap(false);
    row->addWidget(label);
    return badge;
}

TextLabel *suggestionLine(const QString &text, FontSpec font, DynamicColor color)
{
    auto *label = new TextLabel(text, font, color);
    label->setWordWrap(false);
    label->setMaxLines(1);
    return label;
}

} // namespace

CommandSuggestionsView::CommandSuggestionsView(QWidget *parent) : QWidget(parent), m_stack(vstack(0, QMargins(0, 4, 0, 4)))
{
    setLayout(m_stack);
    setScaledFixedWidth(this, 280);
    repaintOnAppearanceChange(this);
}

void CommandSuggestionsView::setCommands(const QList<ChatCommand> &commands, int selectedIndex)
{
    // Deletes the old rows at once, so m_rows holds dangling pointers until the next line clears
    // it; nothing may read it in between.
    clearChatLayout(m_stack);
    m_rows.clear();
    for (qsizetype i = 0; i < commands.size(); ++i) {
        const ChatCommand command = commands.at(i);
        // An index outside the list, such as -1, matches no row and leaves the list without a
        // highlight.
        const bool selected = i == selectedIndex;
        auto *row = new SuggestionRowButton(ChatColors::accent.opacity(0.9), this);
        row->setSelected(selected);
        auto *content = hstack(12, QMargins(16, 8, 16, 8));
        row->setLayout(content);
        auto *icon = new SymbolView(commandSymbol(command), 14,
                                    selected ? ChatColors::textOnAccent : SystemColors::secondary);
        icon->setFrame(QSize(24, 24));
        content->addWidget(icon);
        auto *texts = vstack(2);
        texts->addWidget(suggestionLine(command.rawValue(), ChatFonts::monospaced13.withWeight(QFont::DemiBold),
                                        selected ? ChatColors::textOnAccent : SystemColors::primary));
        texts->addWidget(suggestionLine(commandDescription(command), ChatFonts::rounded11,
                                        selected ? ChatColors::secondaryTextOnAccent : SystemColors::secondary));
        content->addLayout(texts, 1);
        if (selected)
            content->addWidget(suggestionKeyBadge(QStringLiteral("Enter"), ChatFonts::rounded10Medium));
        row->setAccessibleName(command.rawValue());
        row->setAccessibleDescription(commandDescription(command));
        // The command is captured by value, since the list passed in may be gone by the time of a
        // click. m_onSelect is read at click time, so a callback set after the rows were built is
        // still used.
        connect(row, &QAbstractButton::clicked, this, [this, command] {
            if (m_onSelect)
                m_onSelect(command);
        });
        m_stack->addWidget(row);
        m_rows.append(row);
    }
    setDrivenList(this, QStringLiteral("Commands"), {m_rows.begin(), m_rows.end()}, selectedIndex);
    adjustSize();
}

void CommandSuggestionsView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Leaves room below for the shadow, which is the same box moved down by 2. In a widget 280 by
    // 100 the box runs from (1, 1) to (279, 97) and the shadow ends at 99, still inside the
    // widget.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -3);
    fillRoundedRect(painter, box.translated(0, 2), 10, QColor(0, 0, 0, 40));
    fillRoundedRect(painter, box, 10, ChatColors::backgroundTertiary.current());
    strokeRoundedRect(painter, box, 10, ChatColors::borderSubtle.current(), 1);
}

MentionSuggestionsView::MentionSuggestionsView(DynamicColor accentColor, QWidget *parent)
    : QWidget(parent), m_accent(accentColor), m_stack(vstack(0, QMargins(0, 4, 0, 4)))
{
    setLayout(m_stack);
    setScaledFixedWidth(this, 320);
    repaintOnAppearanceChange(this);
}

// Rebuilds everything: a header with a badge for each type present, a divider and a scrolling area
// of rows. The header and divider sit outside the scroll area, so they stay in view while the rows
// move.
void MentionSuggestionsView::setSuggestions(const QList<MentionOption> &suggestions, int selectedIndex)
{
    clearChatLayout(m_stack);
    m_rows.clear();
    m_badges.clear();

    auto *header = new QWidget(this);
    auto *headerRow = hstack(8, padding(12, 8));
    header->setLayout(headerRow);
    headerRow->addWidget(new SymbolView(QStringLiteral("at"), 12, m_accent));
    headerRow->addWidget(suggestionLine(QStringLiteral("Mentions"), FontSpec{11, QFont::Medium},
                                        ChatColors::textSecondary));
    headerRow->addStretch();
    const auto hasType = [&](MentionType type) {
        return std::any_of(suggestions.begin(), suggestions.end(), [type](const auto &o) { return o.type == type; });
    };
    const auto addBadge = [&](const QString &icon, DynamicColor color, const QString &label) {
        auto *badge = new RoundedPanel(color.opacity(0.1), 4);
        auto *row = hstack(4, padding(6, 2));
        badge->setLayout(row);
        row->addWidget(new SymbolView(icon, 9, color));
        row->addWidget(suggestionLine(label, FontSpec{9, QFont::Medium}, color));
        headerRow->addWidget(badge);
        m_badges.append(label);
    };
    if (hasType(MentionType::file))
        addBadge(QStringLiteral("doc.text"), SystemColors::orange, QStringLiteral("Files"));
    if (hasType(MentionType::appleDoc))
        addBadge(QStringLiteral("applelogo"), SystemColors::primary, QStringLiteral("Docs"));
    m_stack->addWidget(header);

    auto *divider = new RoundedPanel(ChatColors::divider);
    divider->setFixedHeight(1);
    auto *dividerRow = hstack(0, padding(8, 0));
    dividerRow->addWidget(divider);
    m_stack->addLayout(dividerRow);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto *list = new QWidget;
    list->setAutoFillBackground(false);
    auto *rows = vstack(2, QMargins(0, 4, 0, 4));
    list->setLayout(rows);
    for (qsizetype i = 0; i < suggestions.size(); ++i) {
        const MentionOption &option = suggestions.at(i);
        // Equal options all get the index of the first one, so they are highlighted together: with
        // equal options at 0 and 2, index 0 highlights both rows.
        const qsizetype first = suggestions.indexOf(option); // rows are told apart by id
        const bool selected = first == selectedIndex;
        auto *row = new SuggestionRowButton(m_accent.opacity(0.85), list);
        row->setSelected(selected);
        auto *content = hstack(12, QMargins(16, 8, 16, 8));
        row->setLayout(content);
        auto *icon = new SymbolView(option.icon, 14, selected ? ChatColors::textOnAccent : systemColor(option.iconColor));
        icon->setFrame(QSize(24, 24));
        content->addWidget(icon);
        auto *texts = vstack(2);
        auto *nameRow = hstack(4);
        nameRow->addWidget(suggestionLine(QStringLiteral("@"), FontSpec{13, QFont::Medium},
                                          selected ? ChatColors::secondaryTextOnAccent : ChatColors::accentText));
        nameRow->addWidget(suggestionLine(option.displayName, FontSpec{13, QFont::Medium},
                                          selected ? ChatColors::textOnAccent : SystemColors::primary),
                           1);
        texts->addLayout(nameRow);
        if (option.subtitle)
            texts->addWidget(suggestionLine(*option.subtitle, FontSpec{11},
                                            selected ? ChatColors::secondaryTextOnAccent : SystemColors::secondary));
        content->addLayout(texts, 1);
        if (selected)
            content->addWidget(suggestionKeyBadge(QStringLiteral("↵"), FontSpec{12, QFont::Medium}));
        // Read by its name; the "@", the symbol and the key badge are
        // decoration.
        row->setAccessibleName(option.displayName);
        row->setAccessibleDescription(option.subtitle.value_or(QString()));
        // option refers into the caller's list; the click handler needs a copy that outlives it.
        const MentionOption chosen = option;
        connect(row, &QAbstractButton::clicked, this, [this, chosen] {
            if (m_onSelect)
                m_onSelect(chosen);
        });
        rows->addWidget(row);
        m_rows.append(row);
    }
    // The list was made without a parent; from here the scroll area owns it, and with it the rows.
    // Its layout is already set, which QScrollArea needs in order to size it.
    scroll->setWidget(list);
    list->setAutoFillBackground(false); // setWidget turned it on
    list->adjustSize();
    // A list 96 high gets an area of 96; one 600 high gets an area of 250 and scrolls.
    scroll->setFixedHeight(std::min(250, list->sizeHint().height()));
    m_stack->addWidget(scroll);
    int current = -1;
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        if (m_rows[i]->isSelected())
            current = int(i);
    setDrivenList(list, QStringLiteral("Mention Suggestions"), {m_rows.begin(), m_rows.end()}, current);
    if (selectedIndex >= 0 && selectedIndex < m_rows.size())
        scroll->ensureWidgetVisible(m_rows.at(selectedIndex), 0, 0);
    adjustSize();
}

void MentionSuggestionsView::paintEvent(QPaintEvent *)
{
    // The popover's card.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    fillRoundedRect(painter, box, 12, ChatColors::backgroundTertiary.current());
    strokeRoundedRect(painter, box, 12, ChatColors::borderSubtle.current(), 1);
}

} // namespace tandro::ui
