// How the settings window builds its sidebar rows, back control and the chosen option's page.
#include "ui/settings/SettingsView.h"

#include "services/AnalyticsService.h"
#include "ui/common/Accessible.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"
#include "ui/settings/SettingsPageTable.h"
#include "ui/settings/SettingsWidgets.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

namespace tandro::ui {

namespace {

// A row of the sidebar: the option's title over a rounded highlight when chosen.
class SettingsSidebarRow final : public SettingsContentButton {
public:
    SettingsSidebarRow(const QString &title, QWidget *parent) : SettingsContentButton(parent)
    {
        m_label = new TextLabel(title, textStyle(TextStyle::callout, QFont::Normal, FontDesign::rounded),
                                SystemColors::label);
        m_label->setWordWrap(false);
        auto *row = hstack(0, QMargins(16, 8, 16, 8));
        row->addWidget(m_label);
        row->addStretch();
        setLayout(row);
        setAccessibleName(title);
        // A page of the sheet: read as a tab, selected when chosen.
        setAccessibleRole(this, QAccessible::PageTab);
        setCheckable(true);
        setSelected(false);
    }

    void setSelected(bool selected)
    {
        setChecked(selected);
        setBackground(selected ? SettingsColors::accent.opacity(0.1) : SystemColors::clear, 8);
        m_label->setFontSpec(
            textStyle(TextStyle::callout, selected ? QFont::DemiBold : QFont::Normal, FontDesign::rounded));
        m_label->setColor(selected ? SettingsColors::accentText : SystemColors::label);
    }

private:
    TextLabel *m_label;
};

// The back control: a chevron on a 32-point circle.
class SettingsBackButton final : public QAbstractButton {
public:
    explicit SettingsBackButton(QWidget *parent) : QAbstractButton(parent)
    {
        setScaledFixedSize(this, {32, 32});
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("Back"));
        repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(SettingsColors::subtleFill.current());
        painter.drawEllipse(QRectF(rect()));
        paintSymbol(painter, rect(), QStringLiteral("chevron.left"), 14, SettingsColors::secondaryText.current());
    }
};

// The theme's style draws the scroll bar over the column's own colour.
QScrollArea *settingsScrollArea(QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    return scroll;
}

} // namespace

SettingsView::SettingsView(SettingsServices services, QWidget *parent, SettingsPageBuilder buildPage)
    : QDialog(parent), m_services(std::move(services)),
      m_buildPage(buildPage ? std::move(buildPage) : SettingsPageBuilder(&buildSettingsPage))
{
    for (const SettingsCategory category : allCases<SettingsCategory>())
        m_selectedOptions[static_cast<std::size_t>(category)] = initialOption(category);

    setWindowTitle(QStringLiteral("Settings"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(minimumForScreen());
    resize(sizeHint());
    keepWithinScreen(this);
    // A larger type needs a larger sheet: its names and addresses would
    // otherwise end in "…".
    connect(&Theme::instance(), &Theme::typeScaleChanged, this, [this] {
        setMinimumSize(minimumForScreen());
        updateGeometry();
        if (isWindow())
            resize(size().expandedTo(sizeHint()));
    });
    setSizeGripEnabled(false);

    auto *sheet = hstack(0);
    sheet->addWidget(buildSidebar());
    sheet->addWidget(settingsVerticalRule(SettingsColors::divider));
    sheet->addWidget(buildDetail(), 1);
    setLayout(sheet);

    connect(this, &QDialog::finished, this, &SettingsView::closed);
    refreshRows();
    showCurrentPage();
}

SettingsView::~SettingsView() = default;

QSize SettingsView::sizeHint() const { return scaledSize({preferredWidth, preferredHeight}); }

QWidget *SettingsView::buildSidebar()
{
    auto *sidebar = new RoundedPanel(SettingsColors::secondaryBackground, 0);
    setScaledFixedWidth(sidebar, sidebarWidth);
    auto *column = vstack(0);
    sidebar->setLayout(column);

    auto *top = hstack(0, padding(20));
    auto *back = new SettingsBackButton(sidebar);
    connect(back, &QAbstractButton::clicked, this, &QDialog::reject);
    m_backButton = back;
    top->addWidget(back);
    top->addStretch();
    column->addLayout(top);

    auto *scroll = settingsScrollArea(sidebar);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFocusPolicy(Qt::NoFocus); // its entries take the keys
    m_sidebarScroll = scroll;
    auto *content = new QWidget;
    auto *categories = vstack(8, QMargins(0, 0, 0, 20));
    content->setLayout(categories);
    for (const SettingsCategory category : allCases<SettingsCategory>()) {
        auto *group = vstack(4);
        auto *caption = new TextLabel(rawValue(category), textStyle(TextStyle::caption, QFont::DemiBold, FontDesign::rounded),
                                      SettingsColors::secondaryText);
        caption->setWordWrap(false);
        setAccessibleRole(caption, QAccessible::Heading);
        auto *captionRow = hstack(0, QMargins(16, 12, 16, 0));
        captionRow->addWidget(caption);
        group->addLayout(captionRow);
        for (const SettingsOption &option : settingsOptions(category)) {
            auto *row = new SettingsSidebarRow(rawValue(option), content);
            connect(row, &QAbstractButton::clicked, this, [this, option] { select(option); });
            auto *inset = hstack(0, QMargins(8, 0, 8, 0));
            inset->addWidget(row);
            group->addLayout(inset);
            m_rows.append({option, row});
        }
        categories->addLayout(group);
    }
    categories->addStretch();
    // The entries are the tabs of the pages, under their headings.
    setAccessibleRole(content, QAccessible::PageTabList);
    content->setAccessibleName(QStringLiteral("Settings Pages"));
    scroll->setWidget(content);
    content->setAutoFillBackground(false); // the sidebar's own colour shows through
    column->addWidget(scroll, 1);
    return sidebar;
}

QWidget *SettingsView::buildDetail()
{
    auto *detail = new RoundedPanel(SettingsColors::primaryBackground, 0);
    auto *column = vstack(0);
    detail->setLayout(column);

    auto *header = hstack(0, QMargins(32, 32, 32, 20));
    m_title = new TextLabel({}, FontSpec{24, QFont::Bold, FontDesign::rounded}, SettingsColors::primaryText);
    // A narrow sheet at a large type wraps the title between its words:
    // kept whole on one line it would push the page over the sidebar.
    m_title->setKeepsWordsWhole(true);
    setAccessibleRole(m_title, QAccessible::Heading);
    header->addWidget(m_title);
    header->addStretch();
    column->addLayout(header);
    column->addWidget(settingsRule(SettingsColors::divider));

    m_pageScroll = settingsScrollArea(detail);
    // A page wider than the room left to it (a large type on a small
    // screen) scrolls sideways rather than cutting its controls off.
    m_pageScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    column->addWidget(m_pageScroll, 1);
    return detail;
}

SettingsOption SettingsView::selectedOption(SettingsCategory category) const
{
    return m_selectedOptions[static_cast<std::size_t>(category)];
}

QString SettingsView::detailTitle() const { return rawValue(currentOption()); }

QAbstractButton *SettingsView::rowButton(const SettingsOption &option) const
{
    for (const auto &[rowOption, button] : m_rows)
        if (rowOption == option)
            return button;
    return nullptr;
}

void SettingsView::select(const SettingsOption &option)
{
    const SettingsCategory category = categoryOf(option);
    const bool pageChanges = category != m_selectedCategory || option != selectedOption(category);
    const bool optionChanged = option != selectedOption(category);
    m_selectedCategory = category;
    m_selectedOptions[static_cast<std::size_t>(category)] = option;
    refreshRows();
    if (pageChanges)
        showCurrentPage();
    if (optionChanged && m_services.analytics)
        m_services.analytics->track(AnalyticsEvent::settingsTabSelected(tabName(option)));
}

void SettingsView::refreshRows()
{
    const SettingsOption current = currentOption();
    for (const auto &[option, button] : m_rows)
        static_cast<SettingsSidebarRow *>(button)->setSelected(option == current);
    m_title->setText(detailTitle());
    revealSelectedRow();
}

void SettingsView::revealSelectedRow()
{
    if (m_revealPending)
        return;
    m_revealPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_revealPending = false;
            if (QAbstractButton *row = rowButton(currentOption()); row && m_sidebarScroll)
                m_sidebarScroll->ensureWidgetVisible(row, 0, 8);
        },
        Qt::QueuedConnection);
}

void SettingsView::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    revealSelectedRow();
}

void SettingsView::showCurrentPage()
{
    // The page sits in the scroll area padded 32 on every side; replacing
    // the scroll area's widget discards the previous page with everything it made.
    auto *padded = new QWidget;
    auto *layout = vstack(0, padding(32));
    padded->setLayout(layout);
    m_page = m_buildPage(currentOption(), m_services);
    m_page->setObjectName(QStringLiteral("settingsPage"));
    layout->addWidget(m_page);
    m_pageScroll->setWidget(padded);
    padded->setAutoFillBackground(false);
    // Reached by Tab to scroll the page from the keyboard: named for it.
    m_pageScroll->setAccessibleName(rawValue(currentOption()) + QStringLiteral(" Page"));
}

void SettingsView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    keepOnScreen();
    if (m_appeared)
        return;
    m_appeared = true;
    if (m_services.analytics)
        m_services.analytics->track(AnalyticsEvent::screenViewed(QStringLiteral("settings"), std::nullopt));
}

QSize SettingsView::minimumForScreen() const
{
    const QSize wanted = scaledSize({minimumWidth, minimumHeight});
    const std::optional<QRect> available = availableScreenArea(this);
    if (!available)
        return wanted;
    return wanted.boundedTo(roomForWindow(*available, expectedFrameMargins(window())));
}

void SettingsView::keepOnScreen()
{
    if (!isWindow())
        return;
    const std::optional<QRect> available = availableScreenArea(this);
    if (!available)
        return;
    // The window system's frame, a title bar, must be on the screen too.
    const QMargins margins = expectedFrameMargins(this);
    QRect frame = geometry();
    // It opens at its size for the type, as far as its screen allows.
    if (!m_appeared)
        frame.setSize(sizeHint().expandedTo(minimumSize()).boundedTo(roomForWindow(*available, margins)));
    frame = frame.marginsAdded(margins);
    if (parentWidget())
        frame.moveCenter(parentWidget()->window()->geometry().center());
    setGeometry(fittedInto(frame, *available).marginsRemoved(margins));
}

} // namespace tandro::ui
