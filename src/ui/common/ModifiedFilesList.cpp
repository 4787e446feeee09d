// How the modified-files list builds its file rows, sums the changes and opens a file's detail.
#include "ui/common/ModifiedFilesList.h"

#include "base/Text.h"
#include "ui/common/CodeFileDetail.h"
#include "ui/common/CodeFileDetailButton.h"
#include "ui/common/Popover.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"
#include "ui/common/VisualEffectBlur.h"

#include <QPainter>
#include <QScrollArea>

#include <limits>

namespace tandro::ui {

namespace {

// Only what follows the last dot counts: "a.tar.GZ" gives "gz". A name without a dot, or ending in
// one, gives an empty string, which matches no known type.
QString modifiedFileExtension(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
}

// The file icon on a circle of its colour at 10 %.
CircleSymbol *modifiedFileIconView(const QString &fileName)
{
    const DynamicColor color = modifiedFileIconColor(fileName);
    auto *icon = new CircleSymbol(modifiedFileIcon(fileName), color, 32, 16);
    // Replaces the 15 % fill that CircleSymbol derives from its colour.
    icon->setFill(color.opacity(0.1));
    return icon;
}

QWidget *modifiedFilesCount(const QString &symbol, qint64 count, DynamicColor color)
{
    auto *box = new QWidget;
    auto *row = hstack(3);
    row->addWidget(new SymbolView(symbol, 10, color));
    row->addWidget(singleLineLabel(QString::number(count),
                                      textStyle(TextStyle::caption, QFont::Medium, FontDesign::monospaced), color));
    box->setLayout(row);
    return box;
}

} // namespace

qint64 changeSetTotalChanges(const ChangeSet &changeSet)
{
    // Counts come from outside: the sum saturates instead of overflowing.
    qint64 total = 0;
    for (const CodeChangeSummary &change : changeSet.changes) {
        for (const qint64 count : {change.additions, change.deletions}) {
            // On overflow the builtin leaves a wrapped value in total, so it is replaced by the
            // limit on the side of count's sign, the only side that addition can overflow to. A
            // total at the maximum stays there when 5 is added, but a later negative count still
            // lowers it.
            if (__builtin_add_overflow(total, count, &total))
                total = count > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
        }
    }
    return total;
}

QString modifiedFilesSubtitle(qint64 totalChanges, qsizetype fileCount)
{
    return QString::number(totalChanges) + QStringLiteral(" changes in ") + QString::number(fileCount) +
           QStringLiteral(" file") + (fileCount >= 2 ? QStringLiteral("s") : QString());
}

// The comparisons rely on the extension being in lower case already: "App.TSX" becomes "tsx" and
// gets the curly braces. Unknown or absent extensions fall through to the plain document.
QString modifiedFileIcon(const QString &fileName)
{
    const QString extension = modifiedFileExtension(fileName);
    if (extension == u"swift")
        return QStringLiteral("swift");
    if (extension == u"py")
        return QStringLiteral("doc.text.fill");
    if (extension == u"js" || extension == u"ts" || extension == u"jsx" || extension == u"tsx")
        return QStringLiteral("curlybraces");
    if (extension == u"json")
        return QStringLiteral("curlybraces.square");
    if (extension == u"md")
        return QStringLiteral("doc.text");
    if (extension == u"txt")
        return QStringLiteral("doc.plaintext");
    return QStringLiteral("doc");
}

// Kept apart from the icon choice, so a new file type needs an entry in both functions. A "txt"
// file has its own icon but takes the fallback colour here.
DynamicColor modifiedFileIconColor(const QString &fileName)
{
    const QString extension = modifiedFileExtension(fileName);
    if (extension == u"swift")
        return SystemColors::orange;
    if (extension == u"py")
        return SystemColors::blue;
    if (extension == u"js" || extension == u"ts" || extension == u"jsx" || extension == u"tsx")
        return SystemColors::yellow;
    if (extension == u"json")
        return ComponentColors::success;
    if (extension == u"md")
        return SystemColors::purple;
    return SystemColors::secondary;
}

// Builds everything once from the change set: a header with title, subtitle and Done, then a
// scrolling column with one clickable row per change. The set has been moved into m_changeSet, so
// the body reads the member and not the parameter. m_rows follows the order of the changes.
ModifiedFilesListView::ModifiedFilesListView(ChangeSet changeSet, std::function<void()> dismiss, Clock &clock,
                                             QWidget *parent)
    : QWidget(parent), m_changeSet(std::move(changeSet)), m_clock(clock)
{
    setMinimumSize(500, 400);
    auto *root = vstack(0);

    auto *header = new VisualEffectBlur(VisualEffectBlur::Material::headerView, VisualEffectBlur::BlendingMode::withinWindow);
    auto *row = hstack(8, padding(20, 16));
    auto *titles = vstack(4);
    titles->addWidget(singleLineLabel(QStringLiteral("Modified Files"),
                                         FontSpec{18, QFont::DemiBold, FontDesign::rounded},
                                         ComponentColors::primaryText));
    m_subtitle = singleLineLabel(modifiedFilesSubtitle(changeSetTotalChanges(m_changeSet), m_changeSet.changes.size()),
                                    textStyle(TextStyle::caption, QFont::Normal, FontDesign::rounded),
                                    ComponentColors::secondaryText);
    titles->addWidget(m_subtitle);
    row->addLayout(titles);
    row->addStretch(1);
    PlainSymbolTextButton::Look done;
    done.title = QStringLiteral("Done");
    done.font = textStyle(TextStyle::body, QFont::Medium, FontDesign::rounded);
    done.color = ComponentColors::accentText;
    m_done = new PlainSymbolTextButton(done);
    row->addWidget(m_done);
    header->setLayout(row);
    root->addWidget(header);
    root->addWidget(new PlainDivider);

    auto *content = new RoundedPanel(ComponentColors::background);
    auto *list = vstack(8, padding(20));
    for (const CodeChangeSummary &change : std::as_const(m_changeSet.changes)) {
        auto *file = new PlainClickPanel(ComponentColors::tertiaryBackground, 10);
        file->setStroke(ComponentColors::divider, 1);
        auto *line = hstack(12, padding(16, 12));
        line->addWidget(modifiedFileIconView(change.fileName));
        auto *text = vstack(4);
        auto *name = singleLineLabel(text::visibleName(change.fileName), textStyle(TextStyle::body, QFont::Medium, FontDesign::rounded),
                                        ComponentColors::primaryText);
        // The name's length is left out of the row's width, so a long file name cannot widen the
        // list. It gets the room the stretching text column has left beside the icon and the
        // chevron.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        text->addWidget(name);
        auto *counts = hstack(8);
        counts->addWidget(modifiedFilesCount(QStringLiteral("plus"), change.additions, ComponentColors::successText));
        counts->addWidget(modifiedFilesCount(QStringLiteral("minus"), change.deletions, ComponentColors::errorText));
        counts->addStretch(1);
        text->addLayout(counts);
        line->addLayout(text, 1);
        line->addWidget(new SymbolView(QStringLiteral("chevron.right"), 13, ComponentColors::secondaryText));
        file->setLayout(line);
        // The change is captured by value, so the click does not depend on a reference into the
        // list.
        connect(file, &PlainClickPanel::clicked, this, [this, change] { openDetail(change); });
        list->addWidget(file);
        m_rows.append(file);
    }
    // Takes up the spare height, so that a few rows stay together at the top.
    list->addStretch(1);
    content->setLayout(list);
    auto *scroll = verticalScroller(content);
    root->addWidget(scroll, 1);
    setLayout(root);

    callOnClick(m_done, std::move(dismiss));
}

// Keeps at most one detail sheet tracked: an open one is closed before the next is presented.
// m_detail is a QPointer, so it reads as null once its sheet has been deleted.
void ModifiedFilesListView::openDetail(const CodeChangeSummary &change)
{
    if (m_detail)
        m_detail->close();
    // Set only after the old sheet has closed. Closing it emits finished while m_detail still
    // points to it, so its handler clears the choice, and a choice stored earlier would be lost.
    m_showCodeModal = change;
    m_detail = presentCodeFileDetail(change, this, m_clock);
    // The handler only compares this pointer and never dereferences it.
    QDialog *sheet = m_detail.data();
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        // Only the sheet still shown clears the choice, not one it replaced.
        if (m_detail.data() == sheet)
            m_showCodeModal.reset();
    });
}

// Shows the sheet without waiting for it, so the caller gets the pointer while the list is still
// open. Because the dialog is deleted on closing, a caller that keeps the pointer needs a guarded
// one such as QPointer.
QDialog *presentModifiedFilesList(const ChangeSet &changeSet, QWidget *anchor, Clock &clock)
{
    // The parent is the anchor's whole window, which is what the window modality blocks. Without
    // an anchor the dialog has no parent.
    auto *sheet = new QDialog(anchor ? anchor->window() : nullptr);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setWindowTitle(QStringLiteral("Modified Files"));
    auto *layout = vstack(0);
    // The view does not close its own window; Done reaches the dialog through this callback. The
    // raw pointer stays valid for it because the layout makes the view a child of the sheet,
    // destroyed along with it.
    layout->addWidget(new ModifiedFilesListView(changeSet, [sheet] { sheet->close(); }, clock));
    sheet->setLayout(layout);
    // Opens somewhat larger than the 500 by 400 minimum the view sets for itself.
    sheet->resize(560, 480);
    sheet->show();
    return sheet;
}

} // namespace tandro::ui
