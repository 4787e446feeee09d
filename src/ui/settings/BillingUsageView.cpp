// How the billing page draws its credit card, ring, bar and status dot, and its error display and alert.
#include "ui/settings/BillingUsageView.h"

#include "base/Async.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"
#include "ui/models/BillingViewModel.h"
#include "ui/settings/SettingsWidgets.h"

#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShowEvent>

namespace tandro::ui {

namespace {

// Builds the three displays of the billing page once, then shows, hides and refills them from the
// view model. Showing the page or clicking Refresh or Try Again starts a load; the model's changed
// signal runs refresh(), which picks the display, turns the balance into BillingFigures and hands
// these to the ring, the bar, the dot and the labels. The painted widgets keep what they were
// given and draw from it later, so new values reach the screen through their setters. refresh()
// also opens and closes the error alert, and finishing the alert clears the message in the model.
// The accessors at the end answer from hidden flags and label texts, not from the model.
FontSpec billingFont(qreal size, QFont::Weight weight = QFont::Normal)
{
    return FontSpec{size, weight, FontDesign::rounded};
}

FontSpec billingStyle(TextStyle style, QFont::Weight weight = QFont::Normal)
{
    return textStyle(style, weight, FontDesign::rounded);
}

// A display centred in at least 300 points of height.
QWidget *billingCentredDisplay(QVBoxLayout **column)
{
    // Has no parent yet; the page gets one when the constructor installs the column it is added
    // to.
    auto *page = new QWidget;
    page->setMinimumHeight(300);
    auto *stack = vstack(16);
    // The leading stretch is added here and the closing one by the caller, after its own content.
    // Without the second one the content would sink to the bottom instead of standing in the
    // middle.
    stack->addStretch();
    page->setLayout(stack);
    *column = stack;
    return page;
}

class BillingStatusDot final : public QWidget {
public:
    BillingStatusDot() { setFixedSize(6, 6); }
    void setColor(DynamicColor color)
    {
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The dynamic colour is stored as it is and resolved at each paint, so the dot takes the
        // value that holds at that moment.
        painter.setBrush(m_color.current());
        painter.drawEllipse(rect());
    }

private:
    DynamicColor m_color = ThemeColors::accent;
};

} // namespace

DynamicColor creditsStatusColor(CreditsStatusLevel level)
{
    switch (level) {
    case CreditsStatusLevel::low: return SystemColors::red;
    case CreditsStatusLevel::most: return SystemColors::orange;
    case CreditsStatusLevel::good: return SettingsColors::accent;
    }
    // Reached only by a value outside the three enumerators. The switch has no default on purpose
    // of use: a compiler that warns about unhandled enumerators can then point here when a level
    // is added.
    return SettingsColors::accent;
}

BillingRingView::BillingRingView(QWidget *parent) : QWidget(parent)
{
    // sizeHint() in the class repeats this 72 by 72 unscaled, so the two belong together when the
    // size changes.
    setScaledFixedSize(this, {72, 72});
    // The colours are resolved with current() inside paintEvent(), so a repaint is enough to
    // follow a change of appearance.
    repaintOnAppearanceChange(this);
}

void BillingRingView::setFigures(const BillingFigures &figures)
{
    // Keeps a copy, because the figures passed in are a local of refresh() and the painting
    // happens later, from the event loop.
    m_figures = figures;
    update();
}

// Serves both the painting and ringText(), so tests read the very string that is drawn. A percent
// of 40 gives "40%"; without data the percent is ignored.
QString BillingRingView::centreText() const
{
    return m_figures.noData ? QStringLiteral("—") : QString::number(m_figures.percent) + QLatin1Char('%');
}

void BillingRingView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so a stroke 8 wide reaches 4 beyond the circle on each side.
    // Insetting by 4 keeps it inside the widget: at 72 wide the circle measures 64 and the outer
    // edge of the stroke 72 again.
    const QRectF circle = QRectF(rect()).adjusted(4, 4, -4, -4);
    QPen track(SettingsColors::border.current(), 8);
    track.setCapStyle(Qt::FlatCap);
    painter.setPen(track);
    painter.drawEllipse(circle);
    // Without data only the bare track and a larger, dimmer dash are drawn; the return keeps the
    // arc and the percentage out.
    if (m_figures.noData) {
        painter.setPen(SettingsColors::tertiaryText.current());
        painter.setFont(billingFont(20, QFont::Bold).font());
        painter.drawText(rect(), Qt::AlignCenter, centreText());
        return;
    }
    // A fraction of zero leaves the track without an arc, but the percentage is still drawn below.
    if (m_figures.remainingFraction > 0) {
        QPen arc(creditsStatusColor(m_figures.status).current(), 8);
        // Round caps reach half the pen width, 4, past both ends, so the arc looks slightly longer
        // than its exact share.
        arc.setCapStyle(Qt::RoundCap);
        // The start of 90 * 16 = 1440 is twelve o'clock, and the negative span runs clockwise. A
        // fraction of 0.25 gives a span of -1440, a quarter turn that ends at three o'clock.
        painter.setPen(arc);
        // Qt counts angles counter-clockwise from three o'clock in 1/16 degrees.
        painter.drawArc(circle, 90 * 16, -qRound(m_figures.remainingFraction * 360 * 16));
    }
    painter.setPen(SettingsColors::primaryText.current());
    painter.setFont(billingFont(16, QFont::Bold).font());
    painter.drawText(rect(), Qt::AlignCenter, centreText());
}

BillingUsageBar::BillingUsageBar(QWidget *parent) : QWidget(parent)
{
    // Only the height is fixed. The layout decides the width, and paintEvent() works out the fill
    // from the width it finds, so no length has to be stored or updated on resize.
    setFixedHeight(10);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    repaintOnAppearanceChange(this);
}

void BillingUsageBar::setFigures(const BillingFigures &figures)
{
    m_figures = figures;
    update();
}

void BillingUsageBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRoundedRect(painter, QRectF(rect()), 6, SettingsColors::subtleFill.current());
    // A bar 200 wide with a fraction of 0.25 gets a fill 50 wide. At zero the method stops here
    // and leaves the empty track.
    const qreal width = rect().width() * m_figures.remainingFraction;
    if (width <= 0)
        return;
    const QRectF fill(0, 0, width, rect().height());
    const DynamicColor status = creditsStatusColor(m_figures.status);
    // The gradient runs over the fill, not over the whole track, so the fade is complete at the
    // end of the fill however short that is.
    QLinearGradient gradient(fill.topLeft(), fill.topRight());
    gradient.setColorAt(0, status.current());
    gradient.setColorAt(1, status.opacity(0.7).current());
    QPainterPath path;
    // The horizontal radius shrinks with a short fill so that its two rounded ends do not overlap:
    // a fill 8 wide gets 4 instead of 6. The vertical radius of 5 is half the fixed height of 10,
    // which rounds the ends completely.
    path.addRoundedRect(fill, std::min<qreal>(6, width / 2), 5);
    painter.fillPath(path, gradient);
}

BillingUsageView::BillingUsageView(BillingViewModel *viewModel, SettingsServices services, QWidget *parent)
    : QWidget(parent), m_viewModel(viewModel), m_services(std::move(services))
{
    // Makes the page the owner of the view model, which is destroyed along with it; the caller
    // must not delete it as well.
    m_viewModel->setParent(this);
    auto *column = vstack(20, QMargins(0, 4, 0, 4));
    // Each builder also sets member pointers that refresh() uses without a check, so all three
    // must have run before the first refresh().
    m_loading = buildLoading();
    m_error = buildError();
    m_card = buildCard();
    column->addWidget(m_loading);
    column->addWidget(m_error);
    column->addWidget(m_card);
    column->addStretch();
    setLayout(column);
    connect(m_viewModel, &BillingViewModel::changed, this, &BillingUsageView::refresh);
    // Shows the state the model has now. The first load waits for showEvent().
    refresh();
}

QWidget *BillingUsageView::buildLoading()
{
    QVBoxLayout *column = nullptr;
    QWidget *page = billingCentredDisplay(&column);
    // The services must bring a clock, since it is dereferenced here. They have already been moved
    // into the member by the initialiser list.
    auto *spinner = new SettingsSpinner(*m_services.clock, SettingsColors::secondaryText);
    setScaledFixedSize(spinner, {32, 32});
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    auto *label = new TextLabel(QStringLiteral("Loading billing..."), billingStyle(TextStyle::subheadline),
                                SettingsColors::secondaryText);
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    column->addStretch();
    return page;
}

QWidget *BillingUsageView::buildError()
{
    QVBoxLayout *column = nullptr;
    QWidget *page = billingCentredDisplay(&column);
    column->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle"), 40, SettingsColors::secondaryText), 0,
                      Qt::AlignHCenter);
    auto *title = new TextLabel(QStringLiteral("Unable to load billing"),
                                billingStyle(TextStyle::headline, QFont::DemiBold), SettingsColors::primaryText);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    // Starts empty; refresh() writes the model's message into it, or an empty text when there is
    // none.
    m_errorMessage = new TextLabel({}, billingStyle(TextStyle::subheadline), SettingsColors::secondaryText);
    m_errorMessage->setAlignment(Qt::AlignCenter);
    column->addWidget(m_errorMessage);
    auto *tryAgain = new SettingsContentButton;
    // The words stand in a child label and not in the button's own text, so the accessible name
    // has to be given separately.
    tryAgain->setAccessibleName(QStringLiteral("Try Again"));
    tryAgain->setBackground(SettingsColors::accent, 6);
    auto *label = hstack(0, QMargins(12, 5, 12, 5));
    label->addWidget(new TextLabel(QStringLiteral("Try Again"), textStyle(TextStyle::body, QFont::Medium),
                                   SettingsColors::textOnAccent));
    tryAgain->setLayout(label);
    connect(tryAgain, &QAbstractButton::clicked, this, [this] { startLoad(QStringLiteral("billing retry")); });
    m_tryAgain = tryAgain;
    column->addWidget(tryAgain, 0, Qt::AlignHCenter);
    column->addStretch();
    return page;
}

// Creates every part of the card, whether or not a balance will need it. Groups that refresh()
// switches on and off are wrapped in plain widgets, because a layout has no setVisible() with
// which to hide its contents in one call.
QWidget *BillingUsageView::buildCard()
{
    auto *card = new RoundedPanel(SettingsColors::secondaryBackground, 16);
    card->setStroke(SettingsColors::border, 1);
    auto *section = vstack(20, padding(24));

    auto *header = hstack(8);
    header->addWidget(new TextLabel(QStringLiteral("Available Credits"),
                                    billingStyle(TextStyle::subheadline, QFont::Medium), SettingsColors::secondaryText));
    header->addStretch();
    m_refresh = new SettingsContentButton;
    m_refresh->setAccessibleName(QStringLiteral("Refresh"));
    m_refresh->setBackground(SettingsColors::subtleFill, 11);
    auto *refreshLabel = hstack(4, QMargins(10, 5, 10, 5));
    refreshLabel->addWidget(new SymbolView(QStringLiteral("arrow.clockwise"), 10, SettingsColors::tertiaryText));
    refreshLabel->addWidget(
        new TextLabel(QStringLiteral("Refresh"), billingFont(11, QFont::Medium), SettingsColors::tertiaryText));
    m_refresh->setLayout(refreshLabel);
    connect(m_refresh, &QAbstractButton::clicked, this, [this] { startLoad(QStringLiteral("billing refresh")); });
    header->addWidget(m_refresh);
    section->addLayout(header);

    m_figuresRow = new QWidget;
    auto *figures = hstack(32);
    figures->setContentsMargins(0, 0, 0, 0);
    auto *ringAndFigure = hstack(20);
    m_ring = new BillingRingView;
    ringAndFigure->addWidget(m_ring);
    auto *figureColumn = vstack(4);
    // Created in the form for a number. refresh() sets text, font and colour together, because "No
    // credits" uses a smaller size and a dimmer colour and must be undone when a number returns.
    m_figure = new TextLabel({}, billingFont(48, QFont::Bold), SettingsColors::primaryText);
    m_figure->setWordWrap(false);
    m_caption = new TextLabel(QStringLiteral("credits remaining"), billingStyle(TextStyle::subheadline),
                              SettingsColors::tertiaryText);
    figureColumn->addWidget(m_figure);
    figureColumn->addWidget(m_caption);
    ringAndFigure->addLayout(figureColumn);
    figures->addLayout(ringAndFigure);
    figures->addStretch();
    m_purchased = new QWidget;
    auto *purchasedRow = hstack(12);
    auto *purchasedTexts = vstack(2);
    m_purchasedFigure = new TextLabel({}, billingFont(20, QFont::Bold), SettingsColors::primaryText);
    m_purchasedFigure->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto *purchasedCaption =
        new TextLabel(QStringLiteral("purchased"), billingFont(11), SettingsColors::tertiaryText);
    purchasedCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    purchasedTexts->addWidget(m_purchasedFigure);
    purchasedTexts->addWidget(purchasedCaption);
    purchasedRow->addLayout(purchasedTexts);
    auto *badge = new RoundedPanel(SystemColors::orange.opacity(0.1), 8);
    setScaledFixedSize(badge, {36, 36});
    auto *badgeLayout = hstack();
    badgeLayout->addWidget(new SymbolView(QStringLiteral("bag.fill"), 14, SystemColors::orange), 0, Qt::AlignCenter);
    badge->setLayout(badgeLayout);
    purchasedRow->addWidget(badge);
    m_purchased->setLayout(purchasedRow);
    figures->addWidget(m_purchased, 0, Qt::AlignTop);
    m_figuresRow->setLayout(figures);
    section->addWidget(m_figuresRow);

    m_usage = new QWidget;
    auto *usage = vstack(8);
    m_bar = new BillingUsageBar;
    usage->addWidget(m_bar);
    auto *statusRow = hstack(8);
    auto *dot = new BillingStatusDot;
    m_statusDot = dot;
    statusRow->addWidget(dot);
    m_status = new TextLabel({}, billingFont(12), SettingsColors::secondaryText);
    // The stretch factor gives the status text the spare width and so pushes "Resets monthly" to
    // the right edge.
    statusRow->addWidget(m_status, 1);
    auto *resets = hstack(4);
    resets->addWidget(new SymbolView(QStringLiteral("arrow.counterclockwise"), 10, SettingsColors::tertiaryText));
    resets->addWidget(new TextLabel(QStringLiteral("Resets monthly"), billingFont(11), SettingsColors::tertiaryText));
    statusRow->addLayout(resets);
    usage->addLayout(statusRow);
    m_usage->setLayout(usage);
    section->addWidget(m_usage);

    card->setLayout(section);
    return card;
}

void BillingUsageView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. They start no load; only a show from within the program does.
    if (!event->spontaneous())
        startLoad(QStringLiteral("billing load"));
}

// The common way into a load for showing, Refresh and Try Again, which differ only in the label
// given to spawn(). The outcome is not returned here but arrives through the model's changed
// signal.
void BillingUsageView::startLoad(const QString &label)
{
    spawn(m_viewModel->loadData(), label);
}

// Leaves exactly one of the three displays visible: loading wins over an error, and an error wins
// over the card.
void BillingUsageView::refresh()
{
    const BillingViewModel &vm = *m_viewModel;
    // A message left from an earlier attempt does not count as a failure while a load is running,
    // so a retry shows the spinner and not the old error.
    const bool failed = !vm.isLoading() && vm.errorMessage().has_value();
    m_loading->setVisible(vm.isLoading());
    m_error->setVisible(failed);
    m_card->setVisible(!vm.isLoading() && !failed);
    m_errorMessage->setText(vm.errorMessage().value_or(QString()));

    const std::optional<CreditsBalanceResponse> &balance = vm.creditsBalance();
    m_figuresRow->setVisible(balance.has_value());
    // Hidden first, so that a missing balance leaves the bar and status off; with a balance it is
    // shown again below unless there is no data.
    m_usage->setVisible(false);
    if (balance) {
        // Derived once and passed to all parts, so that ring, bar, dot and texts agree with each
        // other.
        const BillingFigures figures = BillingFigures::from(*balance);
        m_ring->setFigures(figures);
        if (figures.noData) {
            m_figure->setText(QStringLiteral("No credits"));
            m_figure->setFontSpec(billingFont(36, QFont::Bold));
            m_figure->setColor(SettingsColors::tertiaryText);
        } else {
            m_figure->setText(wholeCreditsText(figures.total));
            m_figure->setFontSpec(billingFont(48, QFont::Bold));
            m_figure->setColor(SettingsColors::primaryText);
        }
        m_caption->setVisible(!figures.noData);
        // Without purchased credits the group is hidden, but its label is still filled.
        // purchasedText() therefore checks the flag before it reads the text.
        m_purchased->setVisible(figures.purchased > 0);
        m_purchasedFigure->setText(QLatin1Char('+') + wholeCreditsText(figures.purchased));
        m_usage->setVisible(!figures.noData);
        m_bar->setFigures(figures);
        // The cast holds because buildCard() stores a BillingStatusDot here. That class is local
        // to this file, so the header can only name it as a QWidget.
        static_cast<BillingStatusDot *>(m_statusDot)->setColor(creditsStatusColor(figures.status));
        m_status->setText(creditsStatusText(figures.status));
    }

    // m_alert keeps a second sheet from opening when refresh() runs again during the same failure.
    // When the failure ends by another route, such as a new load, the sheet is closed from here.
    if (failed && !m_alert)
        presentAlert();
    else if (!failed && m_alert)
        m_alert->close();
}

// The sheet takes the message as it is now. If the message changes while the sheet is open,
// refresh() updates the text on the page but not the one in the sheet.
void BillingUsageView::presentAlert()
{
    auto *alert = AlertSheet::alert(this, QStringLiteral("Error"), m_viewModel->errorMessage().value_or(QString()),
                                    AlertSheet::Icon::warning);
    // "OK" and every other way of closing the alert clear the message.
    connect(alert, &QDialog::finished, this, [this] { m_viewModel->setErrorMessage(std::nullopt); });
    // Stored before open(), so that a refresh() during the opening finds the alert and does not
    // present another.
    m_alert = alert;
    alert->open();
}

BillingUsageView::Display BillingUsageView::display() const
{
    // isHidden() reads the flag that setVisible() left on the widget itself, so the answer also
    // holds while the page is not on screen, when isVisible() would be false throughout.
    if (!m_loading->isHidden())
        return Display::loading;
    return m_error->isHidden() ? Display::content : Display::error;
}

// A child's hidden flag says nothing about its parent, so card and row are both asked.
bool BillingUsageView::showsCreditsSection() const { return !m_card->isHidden() && !m_figuresRow->isHidden(); }
QString BillingUsageView::ringText() const { return m_ring->centreText(); }
QString BillingUsageView::figureText() const { return m_figure->text(); }
QString BillingUsageView::captionText() const { return m_caption->isHidden() ? QString() : m_caption->text(); }
std::optional<QString> BillingUsageView::purchasedText() const
{
    return m_purchased->isHidden() ? std::nullopt : std::optional<QString>(m_purchasedFigure->text());
}
std::optional<QString> BillingUsageView::statusText() const
{
    // Asks the usage part alone, not the card: a balance present during a reload still gives a
    // status text here.
    return m_usage->isHidden() ? std::nullopt : std::optional<QString>(m_status->text());
}
QString BillingUsageView::errorText() const { return m_errorMessage->text(); }
// Null while the page is loading or shows an error, so callers have to check it.
QAbstractButton *BillingUsageView::refreshButton() const { return m_card->isHidden() ? nullptr : m_refresh; }

} // namespace tandro::ui
