// How the indexing progress sheet draws its bar, file counts and outcome panels.
#include "ui/settings/IndexingProgressView.h"

#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/models/CodeIndexingListModel.h"

#include <QLabel>
#include <QPainter>

#include <algorithm>

namespace tandro::ui {

// The bar: a track on the card background and an accent fill from the
// leading edge.
class IndexingProgressBar : public QWidget {
public:
    // The fraction is fixed for the bar's lifetime; a new report gets a new bar through rebuild().
    explicit IndexingProgressBar(double fraction) : m_fraction(fraction)
    {
        setFixedHeight(12);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // The value as given, not limited to 0..1; only painting clamps it.
    double fraction() const { return m_fraction; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        fillRoundedRect(painter, rect(), 6, ProjectColors::cardBackground.current());
        // A count past its total, such as 5 of 4 giving 1.25, fills the bar and no more. At 0 the
        // fill is left out altogether; at 0.25 a bar 416 wide is filled for 104.
        const double clamped = std::clamp(m_fraction, 0.0, 1.0);
        if (clamped > 0)
            fillRoundedRect(painter, QRectF(0, 0, width() * clamped, height()), 6, ProjectColors::accent.current());
    }

private:
    double m_fraction;
};

namespace {

using ResultKind = IndexingResult::Kind;

// A circle of the colour at 10 % with the symbol on it.
QWidget *indexingStateIcon(const QString &symbol, qreal symbolSize, DynamicColor color)
{
    // Equal width and height turn the capsule into a circle.
    auto *circle = new ProjectCapsule(color.opacity(0.1));
    setScaledFixedSize(circle, {80, 80});
    auto *layout = hstack(0);
    layout->addWidget(new SymbolView(symbol, symbolSize, color), 0, Qt::AlignCenter);
    circle->setLayout(layout);
    return circle;
}

// Names the sheet, while the outcome panel carries its own, more exact headline: a warning is
// "Indexing Completed" here and "Indexing Completed with Errors" there. A running index leaves the
// switch and takes the last return.
QString indexingTitle(ResultKind kind)
{
    switch (kind) {
    case ResultKind::success: return QStringLiteral("Indexing Complete");
    case ResultKind::error: return QStringLiteral("Indexing Failed");
    case ResultKind::warning: return QStringLiteral("Indexing Completed");
    case ResultKind::cancelled: return QStringLiteral("Indexing Cancelled");
    case ResultKind::inProgress: break;
    }
    return QStringLiteral("Indexing Project");
}

// Walks the widget tree depth first and appends the text of each TextLabel, a parent's before its
// children's. A skipped widget takes its whole subtree with it, so the contents of a hidden button
// do not appear. The current file's name sits in a plain QLabel and is therefore not collected.
void collectProgressViewTexts(const QWidget *widget, QStringList &texts)
{
    for (const QObject *child : widget->children()) {
        const auto *childWidget = qobject_cast<const QWidget *>(child);
        // Skips what is hidden on purpose, not what waits for its window.
        if (!childWidget ||
            (childWidget->testAttribute(Qt::WA_WState_ExplicitShowHide) && childWidget->isHidden()))
            continue;
        if (const auto *label = qobject_cast<const TextLabel *>(childWidget))
            texts.append(label->text());
        collectProgressViewTexts(childWidget, texts);
    }
}

} // namespace

namespace {
constexpr int sheetWidth = 480;
constexpr int sheetMinimumHeight = 300;
} // namespace

// Builds the frame that outlives the reports: title, close button, an empty body and, given
// onCancel, the Cancel button. The call to rebuild() has to come last, because it uses the title,
// the close button and the body layout, and because the file name is shortened to the width set at
// the top.
IndexingProgressView::IndexingProgressView(std::optional<IndexingProgress> progress, IndexingResult result,
                                           std::function<void()> onDismiss, std::function<void()> onCancel,
                                           QWidget *parent)
    : QWidget(parent),
      m_progress(std::move(progress)),
      m_result(std::move(result)),
      m_onDismiss(std::move(onDismiss)),
      m_onCancel(std::move(onCancel))
{
    // Wider with a larger font, no wider than the screen.
    setScaledFixedWidth(this, sheetWidth, ScreenBound::yes);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *column = vstack(24, padding(32));
    auto *header = hstack(0);
    m_title = new TextLabel({}, projectFont(18, QFont::DemiBold), ProjectColors::primaryText);
    m_title->setWordWrap(false);
    header->addWidget(m_title);
    header->addStretch(1);
    m_close = new SettingsContentButton;
    auto *closeRow = hstack(0);
    closeRow->addWidget(new SymbolView(QStringLiteral("xmark.circle.fill"), 20, ProjectColors::secondaryText));
    m_close->setLayout(closeRow);
    m_close->setAccessibleName(QStringLiteral("Close"));
    // Either callback may be empty, and calling an empty std::function throws, hence the check.
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        if (m_onDismiss)
            m_onDismiss();
    });
    header->addWidget(m_close);
    column->addLayout(header);
    m_body = vstack(0);
    column->addLayout(m_body, 1);
    // Outside the body, which every report builds anew: a focused Cancel
    // keeps its focus while the run reports.
    if (m_onCancel) {
        m_cancel = new SettingsContentButton;
        m_cancel->setBackground(ProjectColors::cardBackground, 8);
        m_cancel->setBorder(ProjectColors::fieldBorder, 1);
        auto *cancelRow = hstack(0, padding(0, 12));
        auto *cancelText = new TextLabel(QStringLiteral("Cancel"), projectFont(TextStyle::body, QFont::Medium),
                                         ProjectColors::primaryText);
        cancelText->setAlignment(Qt::AlignCenter);
        cancelRow->addWidget(cancelText);
        m_cancel->setLayout(cancelRow);
        m_cancel->setAccessibleName(QStringLiteral("Cancel"));
        m_cancel->setAccessibleDescription(QStringLiteral("Stops indexing; the files indexed so far stay indexed"));
        connect(m_cancel, &QAbstractButton::clicked, this, [this] {
            // Once: the run ends within its current batch.
            m_cancel->setEnabled(false);
            // Dims the content to match the disabled state. Both last through further progress
            // reports; rebuild() undoes them only when a report says the run is over.
            m_cancel->setContentOpacity(0.5);
            if (m_onCancel)
                m_onCancel();
        });
        column->addWidget(m_cancel);
    }
    setLayout(column);
    rebuild();
    // The file's name is shortened for the width, which has changed.
    connect(&Theme::instance(), &Theme::typeScaleChanged, this, [this] { rebuild(); }, Qt::QueuedConnection);
}

// Replaces both values before drawing, so the body never mixes an old progress with a new result.
// The body's widgets are built anew, so fetch doneButton() again after each call instead of
// keeping the pointer.
void IndexingProgressView::setState(std::optional<IndexingProgress> progress, IndexingResult result)
{
    m_progress = std::move(progress);
    m_result = std::move(result);
    rebuild();
}

QString IndexingProgressView::titleText() const { return m_title->text(); }

QStringList IndexingProgressView::visibleTexts() const
{
    QStringList texts;
    collectProgressViewTexts(this, texts);
    return texts;
}

// Also 0 when an outcome is shown, as there is no bar then; it cannot be told apart from a run
// that has just begun.
double IndexingProgressView::barFraction() const { return m_bar ? m_bar->fraction() : 0.0; }

// Brings the whole sheet in line with m_progress and m_result. The title and the two lasting
// buttons are adjusted in place, while the body is emptied and filled by one of two builders,
// chosen by the result's kind alone.
void IndexingProgressView::rebuild()
{
    clearProjectLayout(m_body);
    // Both pointers refer to widgets of the body just cleared. Only one is set again below: the
    // bar by the progress body, the button by the outcome body.
    m_done = nullptr;
    m_bar = nullptr;
    m_title->setText(indexingTitle(m_result.kind));
    // While the run goes on the sheet offers no close button; Cancel, if there is one, takes its
    // place.
    m_close->setVisible(m_result.kind != ResultKind::inProgress);
    if (m_cancel) {
        const bool running = m_result.kind == ResultKind::inProgress;
        m_cancel->setVisible(running);
        // Restores the button while it is hidden, so if the same view is later given a running
        // state, Cancel can be clicked again.
        if (!running) {
            m_cancel->setEnabled(true);
            m_cancel->setContentOpacity(1.0);
        }
    }
    m_body->addWidget(m_result.kind == ResultKind::inProgress ? buildProgressBody() : buildOutcomeBody());
    // Takes up the spare height when the content is shorter than the sheet's minimum, so the body
    // stays at the top.
    m_body->addStretch(1);
    // The sheet follows the new content's height.
    updateGeometry();
}

// Wrapped labels need more height the narrower they are, so the height is asked for at the actual
// width. With a scaled minimum of 300, content of 260 gives 300 and content of 420 gives 420.
// Before the constructor sets the layout there is nothing to measure, and the minimum alone
// applies.
QSize IndexingProgressView::sizeHint() const
{
    const int content = layout() ? layout()->totalHeightForWidth(width()) : 0;
    return {width(), std::max(scaledLength(sheetMinimumHeight), content)};
}

// Works without a progress too: before the first report the bar is empty and the "Processing:"
// block is left out, while the count and percentage lines are still shown.
QWidget *IndexingProgressView::buildProgressBody()
{
    auto *body = new QWidget;
    auto *column = vstack(20);
    column->addWidget(indexingStateIcon(QStringLiteral("square.stack.3d.down.right"), 32, ProjectColors::accent), 0,
                      Qt::AlignHCenter);

    auto *block = vstack(8);
    // The cast keeps the division from dropping the fraction: 3 of 12 gives 0.25. A missing
    // progress or a total of 0 gives 0 instead of a division by zero. The percentage below comes
    // from its own function, not from this value.
    const double fraction = m_progress && m_progress->total > 0 ? double(m_progress->current) / m_progress->total : 0;
    m_bar = new IndexingProgressBar(fraction);
    block->addWidget(m_bar);
    auto *counts = hstack(0);
    auto *countText = new TextLabel(indexingCountText(m_progress), projectFont(TextStyle::callout, QFont::Medium),
                                    ProjectColors::primaryText);
    countText->setWordWrap(false);
    counts->addWidget(countText);
    counts->addStretch(1);
    auto *percentage = new TextLabel(QString::number(indexingPercentage(m_progress)) + QLatin1Char('%'),
                                     projectFont(TextStyle::callout, QFont::DemiBold), ProjectColors::secondaryText);
    percentage->setWordWrap(false);
    counts->addWidget(percentage);
    block->addLayout(counts);
    column->addLayout(block);

    if (m_progress) {
        auto *fileBlock = vstack(8);
        fileBlock->addWidget(
            new TextLabel(QStringLiteral("Processing:"), projectFont(TextStyle::caption), ProjectColors::secondaryText));
        auto *box = new RoundedPanel(ProjectColors::cardBackground, 8);
        auto *boxRow = hstack(8, padding(12));
        boxRow->addWidget(new SymbolView(QStringLiteral("doc.text"), 14, ProjectColors::secondaryText));
        // One line, shortened in the middle.
        auto *file = new QLabel;
        setScaledFont(file, projectFont(TextStyle::callout, QFont::Medium));
        // Measured after the scaled font is set, so the shortening fits the font the label draws
        // with.
        const QFontMetrics metrics(file->font());
        // What is left for the name once the sheet's padding (2 x 32), the box's padding (2 x 12)
        // and the symbol with its gap (14 + 8, scaled) are taken off: 480 - 64 - 24 - 22 = 370 at
        // normal scale. These numbers repeat the layout values and must change with them. Cutting
        // in the middle keeps both the start and the end of the name visible.
        file->setText(metrics.elidedText(m_progress->currentFile, Qt::ElideMiddle,
                                         width() - 64 - 24 - scaledLength(22)));
        // Otherwise QLabel would guess the format, and a file name that looks like markup would be
        // rendered as such.
        file->setTextFormat(Qt::PlainText);
        // Screen readers get the full name even when the visible one is shortened.
        file->setAccessibleName(m_progress->currentFile);
        // A plain QLabel takes its colour from its palette, so the theme's current colour is
        // copied in now and again whenever the appearance changes.
        auto followAppearance = [file] {
            QPalette palette = file->palette();
            palette.setColor(QPalette::WindowText, ProjectColors::primaryText.current());
            file->setPalette(palette);
        };
        followAppearance();
        // With the label as context, the connection ends when the label is destroyed, so the
        // captured pointer is not used after a later report has replaced the body.
        connect(&Theme::instance(), &Theme::appearanceChanged, file, followAppearance);
        boxRow->addWidget(file, 1);
        box->setLayout(boxRow);
        fileBlock->addWidget(box);
        column->addLayout(fileBlock);
    }

    auto *note = new TextLabel(QStringLiteral("Generating embeddings for your codebase. This may take a few minutes "
                                              "depending on project size."),
                               projectFont(TextStyle::caption), ProjectColors::tertiaryText);
    note->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    column->addWidget(note);
    body->setLayout(column);
    return body;
}

// The switch gathers everything that differs between outcomes into one OutcomeLook, and the code
// after it lays out the same panel for each. A new outcome needs an entry here and a title in
// indexingTitle().
QWidget *IndexingProgressView::buildOutcomeBody()
{
    struct OutcomeLook {
        DynamicColor color;
        QString symbol;
        QString headline;
        QString detail;
        QString messageSymbol; // empty: no message box
        QString button;
    };
    const IndexingResult &r = m_result;
    OutcomeLook look;
    switch (r.kind) {
    case ResultKind::success:
        look = {ProjectColors::accent, QStringLiteral("checkmark.circle.fill"), QStringLiteral("Indexing Complete!"),
                QStringLiteral("Indexed ") + QString::number(r.indexed) + QLatin1Char(' ') + fileNoun(r.indexed) +
                    QStringLiteral(" successfully"),
                {}, QStringLiteral("Done")};
        break;
    case ResultKind::error:
        // The text says that all files failed and gives only the failed count, so this kind fits a
        // run in which nothing was indexed; a mixed run belongs to the warning below.
        look = {SystemColors::red, QStringLiteral("xmark.circle.fill"), QStringLiteral("Indexing Failed"),
                QStringLiteral("All ") + QString::number(r.failed) + QLatin1Char(' ') + fileNoun(r.failed) +
                    QStringLiteral(" failed to index"),
                QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("Close")};
        break;
    case ResultKind::cancelled:
        // Gives the number of files the index keeps, not how many were left out. As with success,
        // the empty message symbol means that r.message is not shown.
        look = {ProjectColors::secondaryText, QStringLiteral("stop.circle.fill"), QStringLiteral("Indexing Cancelled"),
                QStringLiteral("The index keeps ") + QString::number(r.indexed) + QLatin1Char(' ') +
                    fileNoun(r.indexed),
                {}, QStringLiteral("Done")};
        break;
    // rebuild() sends a running index to buildProgressBody(), so inProgress is listed only to
    // cover every kind. For a warning with 10 indexed and 2 failed, the detail ends in "indexed, 2
    // failed" after the 10.
    case ResultKind::warning:
    case ResultKind::inProgress:
        look = {SystemColors::orange, QStringLiteral("exclamationmark.triangle.fill"),
                QStringLiteral("Indexing Completed with Errors"),
                QString::number(r.indexed) + QLatin1Char(' ') + fileNoun(r.indexed) + QStringLiteral(" indexed, ") +
                    QString::number(r.failed) + QStringLiteral(" failed"),
                QStringLiteral("info.circle.fill"), QStringLiteral("Done")};
        break;
    }

    auto *body = new QWidget;
    auto *column = vstack(20);
    column->addWidget(indexingStateIcon(look.symbol, 40, look.color), 0, Qt::AlignHCenter);
    auto *texts = vstack(8);
    auto *headline = new TextLabel(look.headline, projectFont(16, QFont::DemiBold), ProjectColors::primaryText);
    headline->setAlignment(Qt::AlignHCenter);
    texts->addWidget(headline);
    auto *detail = new TextLabel(look.detail, projectFont(TextStyle::callout), ProjectColors::secondaryText);
    detail->setAlignment(Qt::AlignHCenter);
    texts->addWidget(detail);
    column->addLayout(texts);

    if (!look.messageSymbol.isEmpty()) {
        // The box is tinted with the outcome's colour, while its symbol is orange in each case: an
        // error shows an orange triangle on pale red.
        auto *box = new RoundedPanel(look.color.opacity(0.05), 8);
        auto *row = hstack(8, padding(12));
        row->addWidget(new SymbolView(look.messageSymbol, 14, SystemColors::orange), 0, Qt::AlignTop);
        row->addWidget(new TextLabel(r.message, projectFont(TextStyle::callout), ProjectColors::primaryText), 1);
        box->setLayout(row);
        column->addWidget(box);
    }

    auto *button = new SettingsContentButton;
    button->setBackground(look.color, 8);
    auto *buttonRow = hstack(0, padding(0, 12));
    // The fill differs by outcome, so the text colour is worked out from it and not fixed.
    auto *buttonText = new TextLabel(look.button, projectFont(TextStyle::body, QFont::Medium), textOnFill(look.color));
    buttonText->setAlignment(Qt::AlignCenter);
    buttonRow->addWidget(buttonText);
    button->setLayout(buttonRow);
    // The caption is a child label and not the button's own text, so assistive technology needs
    // the name set here.
    button->setAccessibleName(look.button);
    // Does the same as the close button in the header: it only calls onDismiss, and removing the
    // sheet is left to the owner.
    connect(button, &QAbstractButton::clicked, this, [this] {
        if (m_onDismiss)
            m_onDismiss();
    });
    // Lets doneButton() return the button whatever its caption; after an error it reads "Close".
    m_done = button;
    column->addWidget(button);
    body->setLayout(column);
    return body;
}

} // namespace tandro::ui
