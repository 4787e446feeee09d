// How the chat models page builds its statistics, model rows, loading veil and error alert.
#include "ui/settings/ChatModelsView.h"

#include "base/Async.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"
#include "ui/settings/ProvidersWidgets.h"
#include "ui/settings/SettingsWidgets.h"

#include <QLocale>
#include <QPainter>

namespace tandro::ui {

namespace {

// Lays out the chat models page once and keeps it in step with its view model through refresh(),
// which runs on each changed signal. The counts, empty state, veil and alert are set every time,
// whereas the rows are thrown away and built again only when the model's list differs from
// m_shown, the copy that the present rows were made from. The controls in a row remember a model's
// id, look the model up again when clicked and pass it to the view model. The lookups at the end
// walk the rows layout and find a row by the id in its object name.
FontSpec chatModelsFont(TextStyle style, QFont::Weight weight = QFont::Normal)
{
    return textStyle(style, weight, FontDesign::rounded);
}

// The background at 80% with a large spinner in the middle, over the page.
class ChatModelsVeil : public QWidget {
public:
    explicit ChatModelsVeil(QWidget *parent) : QWidget(parent)
    {
        auto *column = vstack(0);
        // Stretches on all four sides hold the spinner in the middle at whatever size the page
        // gives the veil.
        column->addStretch();
        auto *row = hstack(0);
        row->addStretch();
        auto *spinner = new SettingsSpinner(Clock::system(), ThemeColors::textSecondary);
        setScaledFixedSize(spinner, {32, 32});
        row->addWidget(spinner);
        row->addStretch();
        column->addLayout(row);
        column->addStretch();
        setLayout(column);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), ThemeColors::background.opacity(0.8).current());
    }
};

// Returns the card and hands its number label back through the last parameter, which must not be
// null. The caller keeps that label to change the count later; until then it reads "0".
QWidget *chatModelsStatCard(const QString &label, const QString &symbol, DynamicColor color, TextLabel **number)
{
    auto *card = new RoundedPanel(ThemeColors::surface, 12);
    card->setStroke(SettingsColors::cardBorder, 1);
    auto *column = vstack(12, padding(16));
    auto *top = hstack(0);
    top->addWidget(new SymbolView(symbol, 20, color));
    top->addStretch();
    *number = new TextLabel(QStringLiteral("0"), FontSpec{28, QFont::Bold, FontDesign::rounded}, ThemeColors::textPrimary);
    (*number)->setWordWrap(false);
    top->addWidget(*number);
    column->addLayout(top);
    auto *bottom = hstack(0);
    auto *caption = new TextLabel(label, chatModelsFont(TextStyle::caption, QFont::Medium), SettingsColors::secondaryText);
    caption->setWordWrap(false);
    bottom->addWidget(caption);
    bottom->addStretch();
    column->addLayout(bottom);
    card->setLayout(column);
    return card;
}

} // namespace

ChatModelsView::ChatModelsView(ModelsSettingsViewModel *viewModel, QWidget *parent)
    : QWidget(parent), m_viewModel(viewModel)
{
    // Makes the page the owner of the view model, which is destroyed along with it.
    m_viewModel->setParent(this);
    auto *column = vstack(32, QMargins(0, 0, 0, 32));
    column->addWidget(new TextLabel(QStringLiteral("Enable or disable AI models for your plan. The default model is "
                                                   "used when no specific model is selected in conversations."),
                                    chatModelsFont(TextStyle::callout), SettingsColors::secondaryText));

    auto *stats = hstack(16);
    // The order is relied on elsewhere: refresh() writes the total to label 0, the enabled count
    // to 1 and the disabled count to 2, and statistics() returns them in this order. Moving a card
    // means changing those indexes too.
    const std::tuple<const char *, const char *, DynamicColor> cards[] = {
        {"Total Models", "square.grid.3x3.fill", SystemColors::blue},
        {"Enabled", "checkmark.circle.fill", SystemColors::green},
        {"Disabled", "xmark.circle.fill", SystemColors::red},
    };
    for (const auto &[label, symbol, color] : cards) {
        TextLabel *number = nullptr;
        // An equal stretch factor of 1 lets the cards share the width of the row evenly.
        stats->addWidget(chatModelsStatCard(QString::fromLatin1(label), QString::fromLatin1(symbol), color, &number), 1);
        m_statNumbers.append(number);
    }
    column->addLayout(stats);

    auto *section = vstack(16);
    auto *header = hstack(0);
    header->addWidget(new TextLabel(QStringLiteral("Available Models"),
                                    chatModelsFont(TextStyle::title3, QFont::DemiBold), ThemeColors::textPrimary),
                      1);
    auto *refreshButton = new ProvidersTintedButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Refresh"),
                                                    ThemeColors::accentText, chatModelsFont(TextStyle::callout, QFont::Medium));
    refreshButton->setBorder(SystemColors::clear, 0);
    // The result of the load is not handled here; the rows follow when the model signals a change.
    connect(refreshButton, &QAbstractButton::clicked, this,
            [this] { spawn(m_viewModel->loadModels(), QStringLiteral("chat model refresh")); });
    m_refresh = refreshButton;
    header->addWidget(refreshButton);
    section->addLayout(header);

    m_rowsHost = new QWidget;
    // Holds nothing but row widgets, with no stretch or nested layout. The lookups below depend on
    // this, because they use the widget of each item without a check.
    m_rows = vstack(16);
    m_rowsHost->setLayout(m_rows);
    section->addWidget(m_rowsHost);

    // Shares the section with the rows; refresh() shows one of the two, depending on whether the
    // list is empty.
    m_empty = new QWidget;
    auto *empty = vstack(12, QMargins(0, 60, 0, 60));
    auto *icon = new SymbolView(QStringLiteral("square.stack.3d.up.slash"), 48, SystemColors::secondary.opacity(0.5));
    empty->addWidget(icon, 0, Qt::AlignHCenter);
    auto *none = new TextLabel(QStringLiteral("No models available"), chatModelsFont(TextStyle::callout, QFont::Medium),
                               SettingsColors::secondaryText);
    none->setAlignment(Qt::AlignHCenter);
    empty->addWidget(none);
    auto *hint = new TextLabel(QStringLiteral("Click refresh to load models from Tandro"),
                               chatModelsFont(TextStyle::caption), SystemColors::secondary.opacity(0.7));
    hint->setAlignment(Qt::AlignHCenter);
    empty->addWidget(hint);
    m_empty->setLayout(empty);
    section->addWidget(m_empty);
    column->addLayout(section);
    column->addStretch();
    setLayout(column);

    // Belongs to no layout, so it can lie over the page instead of taking a place in it. As a
    // child on top it also receives the mouse clicks that would otherwise reach the controls
    // beneath.
    m_veil = new ChatModelsVeil(this);
    connect(m_viewModel, &ModelsSettingsViewModel::changed, this, &ChatModelsView::refresh);
    // Uses the number labels, the rows layout and the veil, so it has to come after all of them.
    // It shows what the model holds at this point and starts no load.
    refresh();
}

ChatModelsView::~ChatModelsView() = default;

void ChatModelsView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout sizes the veil, so it has to follow the page by hand; otherwise it would cover
    // only part of it after a resize.
    m_veil->setGeometry(rect());
}

void ChatModelsView::refresh()
{
    const auto &models = m_viewModel->models();
    m_statNumbers[0]->setText(QString::number(models.size()));
    m_statNumbers[1]->setText(QString::number(m_viewModel->enabledCount()));
    m_statNumbers[2]->setText(QString::number(m_viewModel->disabledCount()));
    // Signals that concern only the loading state or the alert leave the list equal and so keep
    // the present rows, together with their widget state such as keyboard focus.
    if (models != m_shown)
        rebuildRows();
    m_rowsHost->setVisible(!models.isEmpty());
    m_empty->setVisible(models.isEmpty());
    // Disabled during a load, so that the button cannot start a second one on top of it.
    m_refresh->setEnabled(!m_viewModel->isLoading());
    m_veil->setVisible(m_viewModel->isLoading());
    // Puts the veil back above the page's other children in the stacking order.
    m_veil->raise();

    // The model's flag decides and m_alert tells whether a sheet exists. Finishing the sheet
    // clears the flag, and clearing the flag elsewhere closes the sheet, so the two end together
    // whichever goes first.
    if (m_viewModel->showErrorAlert() && !m_alert) {
        auto *alert = AlertSheet::alert(this, QStringLiteral("Error"), m_viewModel->errorMessage());
        connect(alert, &QDialog::finished, this, [this](int) { m_viewModel->setShowErrorAlert(false); });
        m_alert = alert;
        alert->open();
    } else if (!m_viewModel->showErrorAlert() && m_alert) {
        m_alert->close();
    }
}

void ChatModelsView::rebuildRows()
{
    // Taken before the rows are built: they are made from this copy, and the next refresh()
    // compares against it, so an unchanged list causes no second rebuild.
    m_shown = m_viewModel->models();
    // takeAt() returns null once the layout is empty, which ends the loop. It gives the item to
    // the caller, so the item is deleted here, while its widget has to be dealt with separately.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // The deletion is deferred, so the old row stays a child of the host for a while.
            // Without hiding it, it could still be painted next to the new rows.
            widget->hide();
            widget->deleteLater();   // a row's own switch may be what changed the list
        }
        delete item;
    }
    // The const view keeps the loop from detaching the implicitly shared list.
    for (const ModelInfo &model : std::as_const(m_shown))
        m_rows->addWidget(modelRow(model));
}

QWidget *ChatModelsView::modelRow(const ModelInfo &model)
{
    auto *row = new RoundedPanel(ThemeColors::surface, 10);
    // The id is the key by which rowSwitch() and setDefaultButton() find this row.
    row->setObjectName(model.id);
    row->setStroke(model.isEnabled ? ThemeColors::accent.opacity(0.2) : SettingsColors::cardBorder, 1);
    auto *line = hstack(16, padding(16));
    auto *details = vstack(8);
    auto *nameLine = hstack(8);
    auto *name = new TextLabel(model.name, chatModelsFont(TextStyle::body, QFont::DemiBold), ThemeColors::textPrimary);
    name->setWordWrap(false);
    nameLine->addWidget(name);
    if (model.isDefault)
        nameLine->addWidget(providersBadge({}, QStringLiteral("DEFAULT"), ThemeColors::accentText, ThemeColors::accent.opacity(0.15)));
    nameLine->addWidget(providersBadge({}, model.provider, SettingsColors::secondaryText, SettingsColors::subtleFill));
    nameLine->addStretch();
    details->addLayout(nameLine);
    details->addWidget(new TextLabel(model.description, chatModelsFont(TextStyle::caption), SettingsColors::secondaryText));
    auto *context = hstack(4);
    context->addWidget(new SymbolView(QStringLiteral("text.word.spacing"), 10, SettingsColors::secondaryText));
    // Formats the number for the default locale: 128000 reads "128,000 tokens" in US English.
    auto *tokens = new TextLabel(QLocale().toString(model.contextSize) + QStringLiteral(" tokens"),
                                 chatModelsFont(TextStyle::caption2), SettingsColors::secondaryText);
    tokens->setWordWrap(false);
    context->addWidget(tokens);
    context->addStretch();
    details->addLayout(context);
    line->addLayout(details, 1);

    // A disabled model has to be switched on before it can become the default, and the current
    // default carries its badge instead of the button.
    if (model.isEnabled && !model.isDefault) {
        auto *setDefault = new ProvidersTintedButton({}, QStringLiteral("Set as Default"), ThemeColors::accentText,
                                                     chatModelsFont(TextStyle::caption, QFont::Medium));
        setDefault->setBorder(SystemColors::clear, 0);
        setDefault->setBackground(ThemeColors::accent.opacity(0.1), 6);
        // Captures the id and not the model, because the list may change between building the row
        // and the click. The lookup passes on the model's current data, and does nothing if the id
        // has gone.
        const QString id = model.id;
        connect(setDefault, &QAbstractButton::clicked, this, [this, id] {
            for (const ModelInfo &current : m_viewModel->models())
                if (current.id == id) {
                    spawn(m_viewModel->setDefaultModel(current), QStringLiteral("chat model default"));
                    return;
                }
        });
        line->addWidget(setDefault, 0, Qt::AlignVCenter);
    }
    auto *toggle = new SettingsSwitch(ThemeColors::accent);
    toggle->setAccessibleName(model.name);
    toggle->setChecked(model.isEnabled);
    const QString id = model.id;
    // clicked is not emitted by setChecked(), unlike toggled, so setting the initial state of a
    // switch does not reach toggleModel().
    connect(toggle, &QAbstractButton::clicked, this, [this, id](bool on) {
        for (const ModelInfo &current : m_viewModel->models())
            if (current.id == id) {
                m_viewModel->toggleModel(current, on);
                // Leaves the loop at once, since toggling may change the list that is being
                // walked.
                return;
            }
    });
    line->addWidget(toggle);
    row->setLayout(line);
    return row;
}

QStringList ChatModelsView::statistics() const
{
    QStringList numbers;
    for (const TextLabel *label : m_statNumbers)
        numbers << label->text();
    return numbers;
}

QStringList ChatModelsView::rowTexts() const
{
    QStringList rows;
    for (int i = 0; i < m_rows->count(); ++i) {
        QWidget *row = m_rows->itemAt(i)->widget();
        QStringList texts;
        // The search is recursive, so labels nested inside a row's inner widgets are included.
        for (const TextLabel *label : row->findChildren<TextLabel *>())
            texts << label->text();
        rows << texts.join(u" | ");
    }
    return rows;
}

SettingsSwitch *ChatModelsView::rowSwitch(const QString &modelId) const
{
    // Walks the layout and not the children of the host, so rows that are already taken out but
    // still await deletion are not found. An id without a row gives null.
    for (int i = 0; i < m_rows->count(); ++i) {
        QWidget *row = m_rows->itemAt(i)->widget();
        if (row->objectName() == modelId)
            return row->findChild<SettingsSwitch *>();
    }
    return nullptr;
}

QAbstractButton *ChatModelsView::setDefaultButton(const QString &modelId) const
{
    for (int i = 0; i < m_rows->count(); ++i) {
        QWidget *row = m_rows->itemAt(i)->widget();
        if (row->objectName() != modelId)
            continue;
        // The row's switch is a QAbstractButton too, so the type is not enough and the accessible
        // name decides. The result is null for a disabled or default model, whose row has no such
        // button.
        for (auto *button : row->findChildren<QAbstractButton *>())
            if (button->accessibleName() == u"Set as Default")
                return button;
    }
    return nullptr;
}

// Reads the veil's own flag, so the answer does not depend on the page being on screen.
bool ChatModelsView::isVeilShown() const { return !m_veil->isHidden(); }

bool ChatModelsView::isEmptyStateShown() const { return !m_empty->isHidden(); }

} // namespace tandro::ui
