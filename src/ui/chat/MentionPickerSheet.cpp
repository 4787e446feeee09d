// How the mention picking sheets search their source, list and tick entries, and hand the ticked ones on.
#include "ui/chat/MentionPickerSheet.h"

#include "base/Async.h"
#include "index/MentionService.h"
#include "ui/common/Popover.h"
#include "ui/common/PopoverKit.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QPainter>
#include <QScrollArea>
#include <QTimer>

namespace tandro::ui {

namespace {

// An indeterminate spinner that turns while it is on screen.
class MentionPickerSpinner final : public QWidget {
public:
    // Fixes the spinner's size and its rate: each tick of 50 ms adds 30 degrees, so twelve ticks,
    // about 600 ms, make a full turn. The angle wraps at 360 and never grows beyond 330.
    MentionPickerSpinner()
    {
        setScaledFixedSize(this, {24, 24});
        m_timer.setInterval(50);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    // The timer runs only between a show and a hide event, so a spinner on a hidden loading page
    // causes no repaints. The angle is kept, and a spinner shown again goes on from where it
    // stopped.
    void showEvent(QShowEvent *) override { m_timer.start(); }
    void hideEvent(QHideEvent *) override { m_timer.stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(ComponentColors::secondaryText.current(), 2.5);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock. The
        // negated start therefore turns the arc clockwise, and the span of 270 leaves a quarter
        // open so that the turning shows. The inset of 3 keeps the 2.5 wide stroke inside the
        // widget.
        painter.drawArc(QRectF(rect()).adjusted(3, 3, -3, -3), -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

} // namespace

// ---------------------------------------------------------------------------
// MentionServicePickerSource

MentionServicePickerSource::MentionServicePickerSource(std::shared_ptr<MentionService> service)
    : m_service(std::move(service))
{
}

QCoro::Task<QList<MentionOption>> MentionServicePickerSource::getIndexedFileOptions(int limit)
{
    // The local copy lives in the coroutine's frame and keeps the service alive across the wait,
    // even if this source is destroyed meanwhile. After the first suspension nothing here reads a
    // member. The other forwarding methods below hold the service in the same way.
    const std::shared_ptr<MentionService> service = m_service;
    co_return co_await service->getIndexedFileOptions(limit);
}

QCoro::Task<qint64> MentionServicePickerSource::countIndexedFiles()
{
    const std::shared_ptr<MentionService> service = m_service;
    co_return co_await service->countIndexedFiles();
}

// The query is taken by value so that the coroutine owns its text; a reference could dangle once
// the caller has gone on. It is moved into the service's call because it is not needed here
// afterwards.
QCoro::Task<QList<MentionOption>> MentionServicePickerSource::searchIndexedFiles(QString query, int limit)
{
    const std::shared_ptr<MentionService> service = m_service;
    co_return co_await service->searchIndexedFiles(std::move(query), limit);
}

QCoro::Task<QList<MentionOption>> MentionServicePickerSource::getAppleFrameworkOptions()
{
    const std::shared_ptr<MentionService> service = m_service;
    co_return co_await service->getAppleFrameworkOptions();
}

QCoro::Task<QList<MentionOption>> MentionServicePickerSource::searchAppleFrameworks(QString query)
{
    const std::shared_ptr<MentionService> service = m_service;
    co_return co_await service->searchAppleFrameworks(std::move(query));
}

// ---------------------------------------------------------------------------
// MentionPickerRow

MentionPickerRow::MentionPickerRow(MentionPickerSheet::Kind kind, const MentionOption &option, bool selected,
                                   QWidget *parent)
    : QWidget(parent), m_kind(kind), m_option(option), m_selected(selected)
{
    const bool files = kind == MentionPickerSheet::Kind::files;
    auto *label = hstack(12, padding(8, 8));
    // Made without a symbol: setSelected, called at the end of the constructor, gives it its
    // symbol and colour.
    m_tick = new SymbolView(QString(), 18);
    label->addWidget(m_tick);
    auto *icon = files ? new SymbolView(option.icon, 14, systemColor(option.iconColor))
                       : new SymbolView(QStringLiteral("applelogo"), 14, ComponentColors::primaryText);
    icon->setFrame(QSize(20, 20));
    label->addWidget(icon);
    auto *texts = vstack(2);
    texts->addWidget(
        new TextLabel(option.displayName, FontSpec{13, QFont::Medium, FontDesign::standard}, ComponentColors::primaryText));
    if (option.subtitle) {
        m_subtitle = new TextLabel(*option.subtitle, FontSpec{11, QFont::Normal, FontDesign::standard},
                                   ComponentColors::secondaryText);
        // A file's subtitle stays on one unwrapped line, while a framework's may wrap onto a
        // second.
        m_subtitle->setMaxLines(files ? 1 : 2);
        if (files)
            m_subtitle->setWordWrap(false);
        // The ignored width hint lets the layout give the subtitle whatever room there is, so a
        // long one cannot force the row to be wider than the list.
        m_subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(m_subtitle);
    }
    label->addLayout(texts, 1);
    m_button = new RowButton(label, this);
    m_button->setRadius(6);
    m_button->setAccessibleName(option.displayName);
    auto *layout = vstack(0);
    layout->addWidget(m_button);
    setLayout(layout);
    connect(m_button, &QAbstractButton::clicked, this, &MentionPickerRow::toggled);
    // Has to come after the tick and the button are made, since it styles both. It gives a row
    // built for an already ticked option its ticked look from the start.
    setSelected(selected);
}

QAbstractButton *MentionPickerRow::button() const { return m_button; }

// Changes only how the row looks and what it remembers. The set of ticked options belongs to the
// sheet, whose toggle calls this after changing that set; a click by itself does not alter the
// row.
void MentionPickerRow::setSelected(bool selected)
{
    m_selected = selected;
    const bool files = m_kind == MentionPickerSheet::Kind::files;
    m_tick->setSymbol(selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"));
    if (files) {
        m_tick->setColor(selected ? ComponentColors::accent : SystemColors::secondary);
        m_button->setFill(selected ? ComponentColors::accent.opacity(0.1) : SystemColors::clear);
    } else {
        m_tick->setColor(selected ? SystemColors::primary : SystemColors::secondary);
        m_button->setFill(selected ? ComponentColors::surface : SystemColors::clear);
    }
}

// ---------------------------------------------------------------------------
// MentionPickerSheet

MentionPickerSheet::MentionPickerSheet(Kind kind, std::shared_ptr<MentionPickerSourceProtocol> source,
                                       std::function<void(QList<MentionOption>)> onSelected,
                                       std::function<void()> close, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_source(std::move(source)), m_onSelected(std::move(onSelected)),
      m_close(std::move(close))
{
    const bool files = kind == Kind::files;
    setScaledFixedSize(this, {450, 500}, ScreenBound::yes);
    setAutoFillBackground(true);
    // A palette holds a resolved colour, not one that follows the theme, so the background is
    // written once here and again on each change of appearance. Changing a copy of the current
    // palette leaves its other roles as they were.
    const auto repaintBackground = [this] {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, ComponentColors::background.current());
        setPalette(palette);
    };
    repaintBackground();
    connect(&Theme::instance(), &Theme::appearanceChanged, this, repaintBackground);

    auto *root = vstack(0);
    setLayout(root);

    // Header.
    auto *header = hstack(8, QMargins(16, 16, 16, 12));
    if (files) {
        header->addWidget(new CircleSymbol(QStringLiteral("folder.fill"), ComponentColors::accent));
    } else {
        auto *badge = new CircleSymbol(QStringLiteral("applelogo"), ComponentColors::primaryText);
        badge->setFill(ComponentColors::surface);
        header->addWidget(badge);
    }
    auto *title = new TextLabel(files ? QStringLiteral("Project Files") : QStringLiteral("Apple Documentation"),
                                textStyle(TextStyle::title3, QFont::DemiBold, FontDesign::rounded),
                                ComponentColors::primaryText);
    title->setWordWrap(false);
    header->addWidget(title);
    header->addStretch(1);
    m_count = new TextLabel(QString(), textStyle(TextStyle::caption, QFont::Normal, FontDesign::rounded),
                            ComponentColors::secondaryText);
    m_count->setWordWrap(false);
    header->addWidget(m_count);
    root->addLayout(header);

    // Search field.
    m_search = files ? new SearchFieldBox(QStringLiteral("Filter files..."), ComponentColors::accent,
                                          ComponentColors::accent.opacity(0.2))
                     : new SearchFieldBox(QStringLiteral("Search frameworks..."),
                                          ComponentColors::primaryText.opacity(0.6), ComponentColors::surface);
    auto *searchRow = hstack(0, QMargins(16, 0, 16, 12));
    searchRow->addWidget(m_search);
    root->addLayout(searchRow);
    connect(m_search, &SearchFieldBox::textEdited, this, &MentionPickerSheet::setSearchText);
    root->addWidget(new Divider);

    // Content: loading, list or empty state.
    m_loadingState = new QWidget;
    auto *loading = vstack(8, padding(16));
    loading->addStretch(1);
    loading->addWidget(new MentionPickerSpinner, 0, Qt::AlignHCenter);
    auto *loadingText = new TextLabel(files ? QStringLiteral("Loading indexed files...")
                                            : QStringLiteral("Loading Apple frameworks..."),
                                      textStyle(TextStyle::caption, QFont::Normal, FontDesign::rounded),
                                      ComponentColors::secondaryText);
    loadingText->setAlignment(Qt::AlignHCenter);
    loading->addWidget(loadingText);
    loading->addStretch(1);
    m_loadingState->setLayout(loading);
    root->addWidget(m_loadingState, 1);

    m_listContent = new QWidget;
    m_listContent->setLayout(vstack(0, padding(12, 8)));
    m_scroll = transparentScrollArea(m_listContent);
    root->addWidget(m_scroll, 1);

    m_emptyState = new QWidget;
    auto *empty = vstack(12, padding(16));
    empty->addStretch(1);
    m_emptySymbol = new SymbolView(QString(), 32, ComponentColors::secondaryText);
    empty->addWidget(m_emptySymbol, 0, Qt::AlignHCenter);
    m_emptyTitle = new TextLabel(QString(), textStyle(TextStyle::body, QFont::Medium, FontDesign::rounded),
                                 ComponentColors::primaryText);
    m_emptyTitle->setAlignment(Qt::AlignHCenter);
    empty->addWidget(m_emptyTitle);
    m_emptyText = new TextLabel(QString(), textStyle(TextStyle::caption, QFont::Normal, FontDesign::rounded),
                                ComponentColors::secondaryText);
    m_emptyText->setAlignment(Qt::AlignHCenter);
    empty->addWidget(m_emptyText);
    empty->addStretch(1);
    m_emptyState->setLayout(empty);
    root->addWidget(m_emptyState, 1);
    root->addWidget(new Divider);

    // Footer.
    auto *footer = hstack(8, padding(16));
    m_selectedLabel = new TextLabel(QString(), textStyle(TextStyle::caption, QFont::Normal, FontDesign::rounded),
                                    ComponentColors::secondaryText);
    m_selectedLabel->setWordWrap(false);
    footer->addWidget(m_selectedLabel);
    footer->addStretch(1);
    m_cancel = new TextButton(QStringLiteral("Cancel"), textStyle(TextStyle::body, QFont::Normal, FontDesign::rounded),
                              ComponentColors::secondaryText, QMargins(0, 4, 12, 4));
    footer->addWidget(m_cancel);
    m_add = new TextButton(QStringLiteral("Add to Context"), textStyle(TextStyle::body, QFont::Medium, FontDesign::rounded),
                           files ? ComponentColors::textOnAccent : ComponentColors::background, padding(12, 5));
    m_add->setFill(files ? ComponentColors::accent : SystemColors::primary.opacity(0.8), 6);
    footer->addWidget(m_add);
    root->addLayout(footer);
    // Cancelling only closes: the ticks are dropped with the sheet and the selection callback is
    // not called. An empty close function is allowed and makes the button do nothing.
    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        if (m_close)
            m_close();
    });
    connect(m_add, &QAbstractButton::clicked, this, &MentionPickerSheet::confirm);

    updateContent();
    updateCounts();
    // Comes last because a QCoro task starts running as soon as it is called. A source that
    // answers without suspending would reach showOptions before the constructor returns, and that
    // needs the widgets built above.
    startFirstLoad();
}

ChatView::PickerSheetBuilder MentionPickerSheet::builder(Kind kind, std::shared_ptr<MentionPickerSourceProtocol> source)
{
    // The returned function keeps a share of the source, so it can be called more than once and
    // each sheet it makes reads from that same source. The sheet is made without a parent; whoever
    // calls the function must take ownership of it.
    return [kind, source](std::function<void(QList<MentionOption>)> onSelected, std::function<void()> close) -> QWidget * {
        return new MentionPickerSheet(kind, source, std::move(onSelected), std::move(close));
    };
}

// Ticks are matched by this key and not by the option object, so a file listed again by a later
// search still counts as ticked even if its id differs. A path of src/a.cpp gives
// "file:src/a.cpp". The prefixes keep a path, an identifier and an id with equal text apart; an
// empty path or identifier falls through to the id.
QString MentionPickerSheet::selectionKey(const MentionOption &option)
{
    if (const auto *file = std::get_if<FileMetadata>(&option.metadata); file && !file->filePath.isEmpty())
        return QStringLiteral("file:") + file->filePath;
    if (const auto *doc = std::get_if<AppleDocMetadata>(&option.metadata); doc && !doc->identifier.isEmpty())
        return QStringLiteral("doc:") + doc->identifier;
    // Without a stable key the option stands for itself.
    return QStringLiteral("id:") + option.id.toString(QUuid::WithoutBraces);
}

void MentionPickerSheet::startFirstLoad()
{
    // Set before the coroutine is called, because firstLoad clears it and may run to its end
    // within that call.
    m_loading = true;
    spawn(firstLoad(QPointer<MentionPickerSheet>(this), m_source, m_kind, ++m_generation),
          QStringLiteral("mention sheet load"));
}

// Works from its arguments alone until the waits are over. The sheet may be closed meanwhile,
// which leaves the QPointer null and ends the load without touching it; the shared source stays
// alive through the coroutine's own copy.
QCoro::Task<void> MentionPickerSheet::firstLoad(QPointer<MentionPickerSheet> self,
                                                std::shared_ptr<MentionPickerSourceProtocol> source, Kind kind,
                                                quint64 generation)
{
    QList<MentionOption> options;
    qint64 count = 0;
    if (kind == Kind::files) {
        // Both calls run at once; the list and the count appear together.
        QCoro::Task<QList<MentionOption>> listing = source->getIndexedFileOptions(fileListLimit);
        QCoro::Task<qint64> counting = source->countIndexedFiles();
        options = co_await std::move(listing);
        count = co_await std::move(counting);
    } else {
        options = co_await source->getAppleFrameworkOptions();
    }
    if (!self)
        co_return;
    // A search begun during the load raises the generation, and its results must not be replaced
    // by the unfiltered list. The count and the end of loading are still taken over, since a
    // search provides neither. showOptions then shows whatever m_options holds, which may be the
    // search's results if they came first.
    if (generation == self->m_generation)
        self->m_options = std::move(options);
    self->m_totalFiles = count;
    self->m_loading = false;
    self->showOptions(self->m_options);
}

// Serves both typing and calls from code. A call from code also fills the field, while typed text
// is already there and is not written back. Text equal to the last one starts no search and leaves
// a running one valid.
void MentionPickerSheet::setSearchText(const QString &text)
{
    if (m_search->text() != text)
        m_search->setText(text);
    if (text == m_searchText)
        return;
    m_searchText = text;
    // Each change of text starts its own search at once and takes the next generation number. If
    // "a" runs as generation 2 and "ab" as 3, the answer for "a" is dropped when it arrives, in
    // whichever order the two finish.
    spawn(search(QPointer<MentionPickerSheet>(this), m_source, m_kind, text, ++m_generation),
          QStringLiteral("mention sheet search"));
}

QCoro::Task<void> MentionPickerSheet::search(QPointer<MentionPickerSheet> self,
                                             std::shared_ptr<MentionPickerSourceProtocol> source, Kind kind, QString text,
                                             quint64 generation)
{
    QList<MentionOption> options;
    // An empty text goes back to the full listing with the listing's own limit, so clearing the
    // field restores what the first load shows.
    if (kind == Kind::files && text.isEmpty())
        options = co_await source->getIndexedFileOptions(fileListLimit);
    else if (kind == Kind::files)
        options = co_await source->searchIndexedFiles(text, fileSearchLimit);
    else if (text.isEmpty())
        options = co_await source->getAppleFrameworkOptions();
    else
        options = co_await source->searchAppleFrameworks(text);
    // A later search (or the sheet's closing) overtook this one.
    if (!self || generation != self->m_generation)
        co_return;
    self->m_options = std::move(options);
    // While the first load is still running the rows are built but stay hidden, because
    // updateContent puts the loading page first. They appear when firstLoad ends.
    self->showOptions(self->m_options);
}

// Rebuilds the rows from scratch for the given options. Ticks survive because they are kept by key
// in m_selected, not in the rows; the new rows ask isSelected for their state.
void MentionPickerSheet::showOptions(QList<MentionOption> options)
{
    for (MentionPickerRow *row : std::as_const(m_rows)) {
        // deleteLater removes a row only once the event loop gets to it, so the row is hidden now
        // to keep it from showing among the new ones. Clearing m_rows afterwards keeps toggle from
        // reaching rows about to go.
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();
    auto *layout = static_cast<QVBoxLayout *>(m_listContent->layout());
    // Takes out the old items, including the stretch at the end. Deleting a layout item does not
    // delete its widget, so the rows still go by their own deleteLater. Without this each rebuild
    // would leave another stretch above the new rows.
    while (QLayoutItem *item = layout->takeAt(0))
        delete item;
    for (const MentionOption &option : std::as_const(options)) {
        auto *row = new MentionPickerRow(m_kind, option, isSelected(option));
        connect(row, &MentionPickerRow::toggled, this, [this, row] { toggle(row->option()); });
        layout->addWidget(row);
        m_rows.append(row);
    }
    layout->addStretch(1);
    updateContent();
    updateCounts();
}

void MentionPickerSheet::toggle(const MentionOption &option)
{
    const QString key = selectionKey(option);
    // m_selected and m_tickOrder hold the same keys and must change together: the map stores the
    // option, the list the order of ticking. remove returns 1 for a key that was ticked, so one
    // call both tests and unticks. The stored copy keeps an option available after a search takes
    // it off the list.
    if (m_selected.remove(key) > 0) {
        m_tickOrder.removeAll(key);
    } else {
        m_selected.insert(key, option);
        m_tickOrder.append(key);
    }
    // Goes through the whole list, since several rows may carry the same key and should then show
    // the same state.
    for (MentionPickerRow *row : std::as_const(m_rows))
        if (selectionKey(row->option()) == key)
            row->setSelected(m_selected.contains(key));
    updateCounts();
}

// Ticked options on the list come first, in list order, followed by those not listed now, in the
// order they were ticked. With A, B, C listed and C, X, A ticked in that order, the result is A,
// C, X. The set of taken keys lets a key that is listed twice through only once.
QList<MentionOption> MentionPickerSheet::chosenOptions() const
{
    QList<MentionOption> chosen;
    QSet<QString> taken;
    for (const MentionOption &option : m_options) {
        const QString key = selectionKey(option);
        if (m_selected.contains(key) && !taken.contains(key)) {
            chosen.append(option);
            taken.insert(key);
        }
    }
    for (const QString &key : m_tickOrder)
        if (!taken.contains(key))
            chosen.append(m_selected.value(key));
    return chosen;
}

void MentionPickerSheet::confirm()
{
    if (m_selected.isEmpty())
        return;
    // Collected before the callback runs, so the callback gets a list of its own that stays valid
    // whatever it does to the sheet.
    const QList<MentionOption> chosen = chosenOptions();
    QPointer<MentionPickerSheet> self(this);
    if (m_onSelected)
        m_onSelected(chosen);
    // The callback may delete the sheet. The QPointer is tested before m_close is read, since
    // reading a member of a deleted sheet would be invalid.
    if (self && m_close)
        m_close();
}

void MentionPickerSheet::updateContent()
{
    const bool files = m_kind == Kind::files;
    m_loadingState->setVisible(m_loading);
    // With the lines around it this keeps exactly one page visible: loading wins over both others,
    // and after it the options decide between list and empty page. The texts below are set even
    // while the empty page is hidden.
    m_scroll->setVisible(!m_loading && !m_options.isEmpty());
    m_emptyState->setVisible(!m_loading && m_options.isEmpty());
    const bool searching = !m_searchText.isEmpty();
    if (searching) {
        m_emptySymbol->setSymbol(QStringLiteral("magnifyingglass"));
        m_emptyTitle->setText(files ? QStringLiteral("No files found") : QStringLiteral("No frameworks found"));
        m_emptyText->setText(QStringLiteral("Try a different search term"));
    } else if (files) {
        m_emptySymbol->setSymbol(QStringLiteral("doc.text.magnifyingglass"));
        m_emptyTitle->setText(QStringLiteral("No indexed files"));
        m_emptyText->setText(QStringLiteral("Index your project to see files here"));
    } else {
        m_emptySymbol->setSymbol(QStringLiteral("applelogo"));
        m_emptyTitle->setText(QStringLiteral("No frameworks loaded"));
        m_emptyText->setText(QStringLiteral("Check your internet connection"));
    }
}

// For files the header shows the size of the whole index, which a search does not change. For
// frameworks it shows how many are listed, so it follows the search. The footer counts ticks made
// under earlier searches too, including options no longer listed.
void MentionPickerSheet::updateCounts()
{
    if (m_kind == Kind::files)
        m_count->setText(QString::number(m_totalFiles) + QStringLiteral(" indexed"));
    else
        m_count->setText(QString::number(m_options.size()) + QStringLiteral(" frameworks"));
    m_selectedLabel->setText(QString::number(m_selected.size()) + QStringLiteral(" selected"));
    m_add->setEnabled(!m_selected.isEmpty());
}

// Reads the symbol, title and text in that order, whether or not the empty page is visible at the
// moment.
QStringList MentionPickerSheet::emptyStateTexts() const
{
    return {m_emptySymbol->symbol(), m_emptyTitle->text(), m_emptyText->text()};
}

} // namespace tandro::ui
