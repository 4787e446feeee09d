// How the model picker builds its grouped rows, pins section headers and moves the highlight by keyboard.
#include "ui/chat/AIServicePickerPopover.h"

#include "ui/common/Accessible.h"
#include "ui/common/ChatPillButton.h"
#include "ui/common/PopoverKit.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>
#include <limits>

namespace tandro::ui {

namespace {

// Shows the models as grouped rows under a search field and writes the chosen one back through
// bindings. The constructor, a search edit and reloadModels each refill m_models from the owner's
// callback, derive m_flat and then call rebuild, which makes new rows and headers. m_flat and
// m_rows follow the same section order, so m_highlightedIndex serves both. Keys reach handleKey
// through the event filter on the search field, while clicks go straight to pick. Scrolling and
// rebuilding both lead to updatePinnedHeader, which keeps a copy of the current section's header
// at the top.
TextLabel *pickerLine(const QString &text, FontSpec font, DynamicColor color)
{
    auto *label = new TextLabel(text, font, color);
    label->setWordWrap(false);
    label->setMaxLines(1);
    return label;
}

} // namespace

// Selection and highlight are fixed at construction and have no setters, so a change of either
// needs a new row, which rebuild makes.
ModelRowView::ModelRowView(const AIService &service, bool isSelected, bool isHighlighted, QWidget *parent)
    : QAbstractButton(parent), m_id(service.id), m_selected(isSelected), m_highlighted(isHighlighted)
{
    setCursor(Qt::PointingHandCursor);
    // A click on a row leaves the focus in the search field, whose event filter handles the keys.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Named by the model; the one in use is checked.
    setAccessibleName(service.name);
    setAccessibleDescription(service.description);
    setCheckable(true);
    setChecked(isSelected);
    // The left margin is the 3 pixels of the selection bar that paintEvent draws plus 10 of space.
    auto *content = hstack(10, QMargins(3 + 10, 8, 10, 8));
    setLayout(content);
    auto *texts = vstack(2);
    auto *nameRow = hstack(5);
    nameRow->addWidget(pickerLine(service.name, textStyle(TextStyle::subheadline, isSelected ? QFont::DemiBold : QFont::Medium),
                                  ComponentColors::primaryText));
    if (service.isRecommended)
        nameRow->addWidget(new SymbolView(QStringLiteral("star.fill"), 9, SystemColors::yellow));
    if (service.hasLongWaits)
        nameRow->addWidget(new SymbolView(QStringLiteral("clock"), 9, SystemColors::orange));
    nameRow->addStretch();
    texts->addLayout(nameRow);
    if (!service.description.isEmpty())
        texts->addWidget(pickerLine(service.description, textStyle(TextStyle::caption), ComponentColors::tertiaryText));
    content->addLayout(texts, 1);
    content->addSpacing(8);
    // Tests whether a price is there, not its value, so a multiplier of 0 still gets a badge,
    // reading "0x" in green.
    if (service.pricingMultiplier) {
        const DynamicColor color = AIServicePickerPopover::priceColor(*service.pricingMultiplier);
        auto *badge = new RoundedPanel(color.opacity(0.12), 4);
        auto *badgeRow = hstack(0, padding(5, 2));
        badge->setLayout(badgeRow);
        badgeRow->addWidget(pickerLine(AIServicePickerPopover::priceLabel(*service.pricingMultiplier),
                                       FontSpec{10, QFont::DemiBold, FontDesign::rounded}, color));
        content->addWidget(badge);
    }
    repaintOnAppearanceChange(this);
}

QSize ModelRowView::sizeHint() const { return layout()->sizeHint(); }

// Selection wins over highlight: a row that is both gets the accent fill and the bar, not the
// highlight fill.
void ModelRowView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_selected)
        painter.fillRect(rect(), ComponentColors::accent.opacity(0.12).current());
    else if (m_highlighted)
        painter.fillRect(rect(), ComponentColors::subtleFill.current());
    if (m_selected)
        fillRoundedRect(painter, QRectF(0, 0, 3, height()), 1.5, ComponentColors::accent.current());
}

AIServicePickerPopover::AIServicePickerPopover(ChatBinding<QString> searchText, ChatBinding<bool> isPresented,
                                               ChatBinding<AIService> selectedService,
                                               std::function<QList<AIService>()> filteredModels, QWidget *parent)
    : QWidget(parent), m_searchText(std::move(searchText)), m_isPresented(std::move(isPresented)),
      m_selectedService(std::move(selectedService)), m_filteredModels(std::move(filteredModels)),
      m_search(new QLineEdit), m_clear(new ChatPillButton(QStringLiteral("xmark.circle.fill"))),
      m_scroll(new QScrollArea)
{
    setObjectName(QStringLiteral("AIServicePickerPopover"));
    setScaledFixedSize(this, {280, 340}, ScreenBound::yes);
    auto *stack = vstack(0);
    setLayout(stack);

    auto *searchRow = hstack(10, padding(12, 10));
    searchRow->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), 14, ComponentColors::tertiaryText));
    m_search->setPlaceholderText(QStringLiteral("Search"));
    m_search->setAccessibleName(QStringLiteral("Search Models"));
    m_search->setFrame(false);
    // Transparent, in the appearance's text colours, also after a switch.
    styleBorderlessInput(m_search, textStyle(TextStyle::body));
    m_search->setText(m_searchText());
    m_search->installEventFilter(this);
    searchRow->addWidget(m_search, 1);
    m_clear->setSymbol(QStringLiteral("xmark.circle.fill"), 14);
    m_clear->setColors(ComponentColors::tertiaryText, SystemColors::clear);
    m_clear->setPadding(0, 0);
    m_clear->setVisible(!m_search->text().isEmpty());
    searchRow->addWidget(m_clear);
    stack->addLayout(searchRow);
    auto *divider = new RoundedPanel(ComponentColors::divider);
    divider->setFixedHeight(1);
    stack->addWidget(divider);

    m_scroll->setFrameShape(QFrame::NoFrame);
    // Not a Tab stop of its own: Tab goes to the rows.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    stack->addWidget(m_scroll, 1);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { updatePinnedHeader(); });

    connect(m_search, &QLineEdit::textEdited, this, [this](const QString &text) {
        // The text must be written before the callback runs, because the owner filters by it. The
        // order and the highlight are then set before rebuild reads them.
        m_searchText.write(text);
        m_clear->setVisible(!text.isEmpty());
        m_models = m_filteredModels ? m_filteredModels() : QList<AIService>{};
        m_flat = flatOrder(m_models);
        m_highlightedIndex = 0;
        rebuild();
    });
    connect(m_clear, &QAbstractButton::clicked, this, [this] {
        m_search->clear();
        // QLineEdit::clear does not emit textEdited, which is for edits by the user, so the signal
        // is sent by hand to run the handler above with an empty text.
        Q_EMIT m_search->textEdited(QString());
    });

    m_models = m_filteredModels ? m_filteredModels() : QList<AIService>{};
    m_flat = flatOrder(m_models);
    rebuild();
}

QAbstractButton *AIServicePickerPopover::clearButton() const { return m_clear; }

QList<AIServicePickerPopover::Section> AIServicePickerPopover::sections(const QList<AIService> &models)
{
    QList<AIService> untitled, openRouter, custom, copilot;
    for (const AIService &model : models) {
        // The Copilot flag is tested first, so a Copilot model lands in its own group even if its
        // provider reads "Custom".
        if (model.isCopilot)
            copilot.append(model);
        else if (model.provider == QStringLiteral("OpenRouter"))
            openRouter.append(model);
        else if (model.provider == QStringLiteral("Custom"))
            custom.append(model);
        else
            untitled.append(model);
    }
    // Multipliers 2, none, 0.5 and 1 come out as 0.5, 1, 2, none, since a missing one counts as
    // infinity. Only this group is sorted; the others keep the owner's order.
    std::stable_sort(untitled.begin(), untitled.end(), [](const AIService &a, const AIService &b) {
        const double inf = std::numeric_limits<double>::infinity();
        return a.pricingMultiplier.value_or(inf) < b.pricingMultiplier.value_or(inf);
    });
    QList<Section> result;
    if (!untitled.isEmpty())
        result.append({QString(), untitled});
    if (!openRouter.isEmpty())
        result.append({QStringLiteral("OpenRouter"), openRouter});
    if (!custom.isEmpty())
        result.append({QStringLiteral("Custom"), custom});
    if (!copilot.isEmpty())
        result.append({QStringLiteral("GitHub Copilot"), copilot});
    return result;
}

QList<AIService> AIServicePickerPopover::flatOrder(const QList<AIService> &models)
{
    QList<AIService> flat;
    for (const Section &section : sections(models))
        flat.append(section.models);
    return flat;
}

QString AIServicePickerPopover::priceLabel(double multiplier)
{
    // The bound keeps the cast within the range of qint64 and sends infinity to the other branch.
    // 2.0 gives "2x", and 0.33 gives "0.3x".
    if (std::floor(multiplier) == multiplier && std::abs(multiplier) < 1e15)
        return QString::number(qint64(multiplier)) + QLatin1Char('x');
    return QString::asprintf("%.1f", multiplier) + QLatin1Char('x');
}

// Each bound belongs to the cheaper colour: 0.5 is green, 1.0 neutral and 2.0 orange, while 2.5 is
// red.
DynamicColor AIServicePickerPopover::priceColor(double multiplier)
{
    if (multiplier <= 0.5)
        return SystemColors::greenText;
    if (multiplier <= 1.0)
        return ComponentColors::tertiaryText;
    if (multiplier <= 2.0)
        return SystemColors::orangeText;
    return SystemColors::redText;
}

void AIServicePickerPopover::reloadModels()
{
    m_models = m_filteredModels ? m_filteredModels() : QList<AIService>{};
    const qsizetype before = m_flat.size();
    m_flat = flatOrder(m_models);
    // The highlight keeps its position, not its model. If five rows with index 4 highlighted
    // shrink to three, it moves to 2; an empty list gives 0.
    if (m_flat.size() != before && m_highlightedIndex >= m_flat.size())
        m_highlightedIndex = m_flat.isEmpty() ? 0 : int(m_flat.size()) - 1;
    rebuild();
}

// Replaces the whole list widget, so pointers to rows and headers from before the call must not be
// kept. m_models, m_flat and m_highlightedIndex have to be up to date on entry.
void AIServicePickerPopover::rebuild()
{
    const QString selectedId = m_selectedService().id;
    m_rows.clear();
    m_sectionTitles.clear();
    m_headers.clear();
    auto *list = new QWidget;
    list->setAutoFillBackground(false);
    auto *stack = vstack(0, QMargins(0, 0, 0, 8));
    list->setLayout(stack);
    m_noResults = m_models.isEmpty();
    if (m_noResults) {
        auto *empty = pickerLine(QStringLiteral("No results"), textStyle(TextStyle::subheadline),
                                 ComponentColors::secondaryText);
        empty->setAlignment(Qt::AlignCenter);
        stack->addSpacing(50);
        stack->addWidget(empty);
        stack->addSpacing(50);
    }
    for (const Section &section : sections(m_models)) {
        if (!section.title.isEmpty()) {
            m_sectionTitles.append(section.title);
            QWidget *header = sectionHeader(section.title, section.models.size());
            header->setProperty("sectionTitle", section.title);
            m_headers.append({header, section.models.size()});
            stack->addWidget(header);
        }
        for (const AIService &model : section.models) {
            // Rows are told apart by id: the first model of an id takes the highlight.
            const qsizetype first = m_flat.indexOf(model);
            auto *row = new ModelRowView(model, model.id == selectedId, first == m_highlightedIndex, list);
            // The handler needs its own copy, as model refers into a section list that lasts only
            // for the loop.
            const AIService chosen = model;
            connect(row, &QAbstractButton::clicked, this, [this, chosen] { pick(chosen); });
            stack->addWidget(row);
            m_rows.append(row);
        }
    }
    stack->addStretch(1);
    // takeWidget gives ownership back, so the old list must be deleted here. deleteLater puts that
    // off until control returns to the event loop, so a row whose click led to this call outlives
    // its own signal.
    QWidget *old = m_scroll->takeWidget();
    if (old)
        old->deleteLater();
    m_scroll->setWidget(list);
    list->setAutoFillBackground(false); // setWidget turned it on
    m_list = list;
    QList<QAbstractButton *> items;
    for (QWidget *row : std::as_const(m_rows))
        items.append(static_cast<QAbstractButton *>(row));
    setDrivenList(list, QStringLiteral("Models"), items, m_highlightedIndex);
    if (m_highlightedIndex >= 0 && m_highlightedIndex < m_rows.size()) {
        // adjustSize lays the list out, so that the row's position can be read. A 40 pixel row at
        // 400 in a 290 pixel viewport gives 400 + 20 - 145 = 275, and one near the top gives a
        // negative value that is raised to 0.
        list->adjustSize();
        QWidget *row = m_rows.at(m_highlightedIndex);
        const int centre = row->y() + row->height() / 2 - m_scroll->viewport()->height() / 2;
        m_scroll->verticalScrollBar()->setValue(std::max(0, centre));
    }
    // Called directly as well, because setValue sends no valueChanged when the value stays the
    // same.
    updatePinnedHeader();
}

QWidget *AIServicePickerPopover::sectionHeader(const QString &title, qsizetype count, QWidget *parent)
{
    auto *header = new RoundedPanel(ComponentColors::tertiaryBackground, 0, parent);
    auto *headerRow = hstack(6, padding(14, 8));
    header->setLayout(headerRow);
    headerRow->addWidget(pickerLine(title, textStyle(TextStyle::caption, QFont::DemiBold), ComponentColors::secondaryText));
    headerRow->addStretch();
    headerRow->addWidget(
        pickerLine(QString::number(count), textStyle(TextStyle::caption2, QFont::Medium), ComponentColors::tertiaryText));
    return header;
}

QString AIServicePickerPopover::pinnedSectionTitle() const { return m_pinnedTitle; }

void AIServicePickerPopover::updatePinnedHeader()
{
    // The header of the section that reaches over the top of the list stays pinned there.
    const int top = m_scroll->verticalScrollBar()->value();
    QString title;
    qsizetype count = 0;
    // Headers are stored from top to bottom, so the last one above the edge wins. With headers at
    // 0 and 300, a scroll value of 0 pins nothing, 120 and 300 pin the first and 301 the second; a
    // header exactly at the edge is still fully visible itself.
    for (const auto &[header, size] : std::as_const(m_headers)) {
        if (header->y() < top) {
            title = header->property("sectionTitle").toString();
            count = size;
        }
    }
    if (title == m_pinnedTitle)
        return;
    m_pinnedTitle = title;
    delete m_pinned;
    m_pinned = nullptr;
    if (title.isEmpty())
        return;
    // As a child of the viewport and not of the list, the copy stays put when the list scrolls;
    // raise puts it above the rows.
    m_pinned = sectionHeader(title, count, m_scroll->viewport());
    m_pinned->setFixedWidth(m_scroll->viewport()->width());
    m_pinned->adjustSize();
    m_pinned->move(0, 0);
    m_pinned->show();
    m_pinned->raise();
}

// The rebuild also scrolls the new row toward the middle. An unchanged index returns early and
// leaves the scroll position alone.
void AIServicePickerPopover::setHighlightedIndex(int index)
{
    if (index == m_highlightedIndex)
        return;
    m_highlightedIndex = index;
    rebuild();
}

// The selection is written before the picker is closed, so the owner has the new model by the time
// it reacts to the closing.
void AIServicePickerPopover::pick(const AIService &service)
{
    m_selectedService.write(service);
    m_isPresented.write(false);
}

bool AIServicePickerPopover::handleKey(int key, bool isAutoRepeat)
{
    // A held key acts once; its repeats are left to the search field.
    if (isAutoRepeat)
        return false;
    if (key == Qt::Key_Escape) {
        // Closes also while "No results" is shown.
        m_isPresented.write(false);
        return true;
    }
    if (m_flat.isEmpty())
        return false;
    switch (key) {
    // The highlight stops at both ends and does not wrap round.
    case Qt::Key_Up:
        setHighlightedIndex(std::max(m_highlightedIndex - 1, 0));
        return true;
    case Qt::Key_Down:
        setHighlightedIndex(std::min(m_highlightedIndex + 1, int(m_flat.size()) - 1));
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_highlightedIndex >= 0 && m_highlightedIndex < m_flat.size())
            pick(m_flat.at(m_highlightedIndex));
        return true;
    default:
        return false;
    }
}

// Returning true keeps the key from the line edit. Letters and other unhandled keys pass through,
// which is how typing still works.
bool AIServicePickerPopover::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (handleKey(key->key(), key->isAutoRepeat()))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void AIServicePickerPopover::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_search->setFocus(Qt::PopupFocusReason);
    const QString selectedId = m_selectedService().id;
    // The highlight starts on the model in use, at its first place in the list; if that model is
    // not listed, the highlight stays where it was.
    for (qsizetype i = 0; i < m_flat.size(); ++i) {
        if (m_flat.at(i).id == selectedId) {
            setHighlightedIndex(int(i));
            break;
        }
    }
}

} // namespace tandro::ui
