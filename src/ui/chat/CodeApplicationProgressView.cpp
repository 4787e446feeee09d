// How the row of a code block going into a file shows its indicator, title, status and received count.
#include "ui/chat/CodeApplicationProgressView.h"

#include "agent/ToolCatalogue.h"
#include "ui/chat/ChatMessageText.h"
#include "ui/chat/ChatRowWidgets.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

namespace tandro::ui {

// Turns one progress value into a row of widgets. The free functions derive the status text,
// command symbol and title from the value. The view's constructor builds each widget once with
// empty texts, then hands over to setProgress, which fills them in. Later calls to setProgress
// restyle those same widgets, so a change of status creates nothing new.
QString progressStatusText(const CodeApplicationProgress::Status &status)
{
    using Type = CodeApplicationProgress::Status::StatusType;
    switch (status.type()) {
    case Type::queued: return QStringLiteral("Awaiting processing...");
    case Type::accumulating: return QStringLiteral("Receiving code...");
    case Type::processing: return QStringLiteral("Processing through AI assistant...");
    case Type::completed: return QStringLiteral("Complete");
    case Type::error: return status.errorMessage();
    }
    // Every named status returns above, and with no default case this line is reached only by a
    // value outside them; it gives a null string.
    return {};
}

QString progressCommandSymbol(const QString &commandType)
{
    // The match is exact and case-sensitive: "Edit" would fall through to the gear.
    if (commandType == u"edit")
        return QStringLiteral("pencil");
    if (commandType == u"create")
        return QStringLiteral("plus");
    if (commandType == u"delete")
        return QStringLiteral("trash");
    if (commandType == u"rewrite")
        return QStringLiteral("arrow.triangle.2.circlepath");
    return QStringLiteral("gear");
}

QString progressTitle(const CodeApplicationProgress &progress)
{
    // Trailing slashes go first, since the last section of "src/app/" is empty while that of
    // "src/app" is "app". The size check leaves a lone "/" as it is, and its name is then empty.
    QString path = progress.filePath;
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const QString name = path.section(u'/', -1);
    return ToolCatalogue::capitalized(progress.commandType) + u' ' + name;
}

CodeApplicationProgressView::CodeApplicationProgressView(const CodeApplicationProgress &progress, Clock &clock,
                                                         QWidget *parent)
    : QWidget(parent)
{
    m_panel = new RoundedPanel(SystemColors::clear, 8);
    auto *row = hstack(12, padding(12));
    auto *indicator = new QWidget;
    setScaledFixedSize(indicator, {24, 24});
    auto *indicatorLayout = vstack();
    // The spinner and the symbol share the fixed indicator box and setProgress shows exactly one
    // of them, so the texts beside it keep their place when the work ends.
    m_spinner = new ActivitySpinner(clock, 14, ThemeColors::accent);
    m_done = new SymbolView(QString(), 14, ThemeColors::accent);
    indicatorLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    indicatorLayout->addWidget(m_done, 0, Qt::AlignCenter);
    indicator->setLayout(indicatorLayout);
    row->addWidget(indicator, 0, Qt::AlignVCenter);

    auto *texts = vstack(4);
    auto *titleRow = hstack(6);
    m_command = new SymbolView(QString(), 12, ThemeColors::accent);
    m_title = new TextLabel(QString(), textStyle(TextStyle::subheadline, QFont::DemiBold, FontDesign::rounded),
                            ThemeColors::textPrimary);
    titleRow->addWidget(m_command, 0, Qt::AlignVCenter);
    titleRow->addWidget(m_title, 1);
    texts->addLayout(titleRow);
    m_status = new TextLabel(QString(), textStyle(TextStyle::caption, QFont::Normal, FontDesign::rounded),
                             SystemColors::secondary);
    texts->addWidget(m_status);
    row->addLayout(texts, 1);

    m_badge = new RoundedPanel(ThemeColors::accent.opacity(0.1), 8);
    auto *badgeRow = hstack(0, padding(6, 2));
    m_count = new TextLabel(QString(), textStyle(TextStyle::caption2, QFont::Medium, FontDesign::monospaced),
                            ThemeColors::accent);
    m_count->setWordWrap(false);
    badgeRow->addWidget(m_count);
    m_badge->setLayout(badgeRow);
    row->addWidget(m_badge, 0, Qt::AlignVCenter);
    m_panel->setLayout(row);

    auto *layout = vstack();
    layout->addWidget(m_panel);
    setLayout(layout);
    // This stays last: setProgress uses the panel, labels and symbols made above without checking
    // them.
    setProgress(progress);
}

void CodeApplicationProgressView::setProgress(const CodeApplicationProgress &progress)
{
    using Type = CodeApplicationProgress::Status::StatusType;
    // Both labels are empty only before the first fill, because a title holds at least the space
    // between command and name. Without this test, a first progress equal to the default
    // m_progress would return early and leave the row blank.
    const bool first = m_title->text().isEmpty() && m_status->text().isEmpty();
    if (!first && progress == m_progress)
        return;
    m_progress = progress;
    const Type type = progress.status.type();
    const bool failed = type == Type::error;
    const bool done = type == Type::completed;
    const DynamicColor tint = failed ? SystemColors::red : ThemeColors::accent;
    // Running work is faintest, with fill 0.05 and stroke 0.15. Completed and failed share fill
    // 0.08 and differ in tint and stroke, 0.3 against 0.2.
    m_panel->setFill(tint.opacity(failed ? 0.08 : done ? 0.08 : 0.05));
    m_panel->setStroke(tint.opacity(failed ? 0.2 : done ? 0.3 : 0.15), 1);
    m_spinner->setVisible(!failed && !done);
    m_done->setVisible(failed || done);
    // While work runs this sets the checkmark too, but the symbol is hidden then.
    m_done->setSymbol(failed ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("checkmark.circle.fill"));
    m_done->setColor(tint);
    m_command->setSymbol(progressCommandSymbol(progress.commandType));
    m_command->setColor(tint);
    m_title->setText(progressTitle(progress));
    m_status->setText(progressStatusText(progress.status));
    m_status->setColor(failed ? SystemColors::red : SystemColors::secondary);
    // Hiding the panel hides the count inside it, so the number can be updated below in any
    // status.
    m_badge->setVisible(type == Type::accumulating);
    m_count->setText(QString::number(progress.accumulatedChars));
}

// Only the height comes from the layout; the width is the same for every title and status.
QSize CodeApplicationProgressView::sizeHint() const { return {kMessagePartMaxWidth, QWidget::sizeHint().height()}; }

} // namespace tandro::ui
