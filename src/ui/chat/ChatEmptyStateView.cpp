// How the empty chat's logo, greeting and quick-action cards are laid out at a readable width.
#include "ui/chat/ChatEmptyStateView.h"
#include "ui/common/Accessible.h"

#include "ui/chat/ChatRowWidgets.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/TandroLogoView.h"
#include "ui/common/Toolkit.h"

#include <QPainter>

namespace tandro::ui {


// Builds what an empty chat shows: a logo, a heading, a line of advice and one card for each entry
// of a fixed table. The constructor does nearly all the work, turning the entries into cards in
// table order and keeping them in m_cards in that same order. A click hands the entry's prefill
// text to the setDraft callback; the view itself neither stores a draft nor sends anything. After
// construction the only layout value it adjusts is the card column's maximum width, which follows
// the type scale.
const QList<ChatEmptyStateView::QuickAction> &ChatEmptyStateView::quickActions()
{
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid. The prefills end in a space so that the user can go on typing straight after
    // them.
    static const QList<QuickAction> actions{
        {QStringLiteral("wand.and.stars"), QStringLiteral("Write Code"),
         QStringLiteral("Describe what you need and I'll build it"), QStringLiteral("Help me write ")},
        {QStringLiteral("ant.circle"), QStringLiteral("Debug Issue"), QStringLiteral("Find and fix bugs in your code"),
         QStringLiteral("I have an issue where ")},
        {QStringLiteral("bolt.fill"), QStringLiteral("Optimize Code"), QStringLiteral("Improve performance and code quality"),
         QStringLiteral("Optimize this code to ")},
    };
    return actions;
}

ChatEmptyStateView::ChatEmptyStateView(std::function<void(const QString &)> setDraft, QWidget *parent) : QWidget(parent)
{
    auto *layout = vstack(40, QMargins(0, 32, 0, 32));
    // This stretch and the equal one at the end share the spare height, which keeps the content
    // vertically centred.
    layout->addStretch(1);

    auto *greeting = vstack(24);
    greeting->addWidget(new TandroLogoView(3, 3), 0, Qt::AlignHCenter);
    auto *texts = vstack(8);
    auto *title = new TextLabel(QStringLiteral("What can I help you with?"),
                                textStyle(TextStyle::title3, QFont::DemiBold, FontDesign::rounded), ThemeColors::textPrimary);
    title->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    // Lets assistive technology announce the title as a heading instead of plain text.
    setAccessibleRole(title, QAccessible::Heading);
    auto *subtitle = new TextLabel(QStringLiteral("Choose a quick action or start typing"),
                                   textStyle(TextStyle::callout, QFont::Normal, FontDesign::rounded),
                                   ThemeColors::textSecondary);
    subtitle->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    texts->addWidget(title);
    texts->addWidget(subtitle);
    greeting->addLayout(texts);
    layout->addLayout(greeting);

    auto *cards = vstack(12, QMargins(32, 0, 32, 0));
    for (const QuickAction &action : quickActions()) {
        auto *card = new ChatRowButton;
        card->setBackground(ChatColors::subtleFill, 12, ThemeColors::border, 1);
        auto *row = hstack(12, padding(16, 14));
        // Copied because the painting function below runs long after this loop step has ended.
        const QString symbol = action.symbol;
        row->addWidget(new ChatPaintedView({36, 36},
                                           [symbol](QPainter &painter, const QRectF &rect) {
                                               // current() is called during painting, not when the
                                               // card is built, so each repaint uses the colours
                                               // that apply at that moment.
                                               fillCircle(painter, rect, ThemeColors::accent.opacity(0.1).current());
                                               paintSymbol(painter, rect, symbol, 18, ThemeColors::accent.current());
                                           }),
                       0, Qt::AlignVCenter);
        auto *words = vstack(2);
        auto *cardTitle = new TextLabel(action.title, textStyle(TextStyle::callout, QFont::DemiBold, FontDesign::rounded),
                                        ThemeColors::textPrimary);
        auto *description = new TextLabel(action.description,
                                          textStyle(TextStyle::caption, QFont::Normal, FontDesign::rounded),
                                          ThemeColors::textSecondary);
        words->addWidget(cardTitle);
        words->addWidget(description);
        row->addLayout(words, 1);
        row->addWidget(new SymbolView(QStringLiteral("arrow.right"), ChatFonts::rounded12Medium.size,
                                      ThemeColors::textTertiary),
                       0, Qt::AlignVCenter);
        card->setLayout(row);
        card->setObjectName(action.title);
        const QString prefill = action.prefill;
        // The callback and the text are captured by value, since the constructor's parameters no
        // longer exist when a click arrives. With an empty callback the click does nothing.
        connect(card, &QAbstractButton::clicked, this, [setDraft, prefill] {
            if (setDraft)
                setDraft(prefill);
        });
        cards->addWidget(card);
        m_cards.append(card);
    }
    // On a wide window the cards keep a readable width, centred.
    auto *cardColumn = new QWidget;
    cardColumn->setLayout(cards);
    cardColumn->setMaximumWidth(scaledLength(maximumCardsWidth));
    // The limit is a scaled length, so it has to be worked out again when the type scale changes;
    // otherwise larger text would be squeezed into the old width. With cardColumn as context, the
    // connection ends together with the column.
    connect(&Theme::instance(), &Theme::typeScaleChanged, cardColumn,
            [cardColumn] { cardColumn->setMaximumWidth(scaledLength(maximumCardsWidth)); });
    auto *centred = hstack(0);
    // Only the space beyond the column's width goes to the sides.
    centred->addStretch(0);
    // The column is the only item with a stretch factor, so it grows first, up to its maximum
    // width. With equal stretch on the sides it would be narrower than it needs to be in a small
    // window.
    centred->addWidget(cardColumn, 1);
    centred->addStretch(0);
    layout->addLayout(centred);
    layout->addStretch(1);
    setLayout(layout);
}

} // namespace tandro::ui
