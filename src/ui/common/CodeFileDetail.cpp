// How the changed-file detail builds its header, line counts, scrolling code and sheet.
#include "ui/common/CodeFileDetail.h"

#include "base/Text.h"
#include "ui/common/CodeFileDetailButton.h"
#include "ui/common/CodeSnippetView.h"
#include "ui/common/CopyButton.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"
#include "ui/common/VisualEffectBlur.h"

#include <QPainter>
#include <QScrollArea>

namespace tandro::ui {

namespace {

// Builds the detail view of one changed file, a header bar above scrolling code, and the
// window-modal dialog that holds it. The view knows nothing of the dialog: its Done button runs
// the callback it was given, which here closes the dialog and so deletes both. This size is the
// view's minimum as well as the dialog's opening size.
constexpr QSize kCodeFileDetailMinimum{800, 600};

} // namespace

CodeFileDetailView::CodeFileDetailView(CodeChangeSummary summary, std::function<void()> dismiss, Clock &clock,
                                       QWidget *parent)
    : QWidget(parent), m_summary(std::move(summary))
{
    setMinimumSize(kCodeFileDetailMinimum);
    repaintOnAppearanceChange(this);
    auto *root = vstack(0);

    auto *header = new VisualEffectBlur(VisualEffectBlur::Material::headerView, VisualEffectBlur::BlendingMode::withinWindow);
    auto *row = hstack(12, padding(20, 16));
    auto *title = hstack(8);
    title->addWidget(new SymbolView(QStringLiteral("swift"), 14, SystemColors::orange));
    auto *name = singleLineLabel(text::visibleName(m_summary.fileName), ComponentFonts::headline, ComponentColors::primaryText);
    // Ignoring the label's own width keeps a long file name from widening the header; the stretch
    // gives it whatever the counts and buttons leave.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title->addWidget(name, 1);
    row->addLayout(title, 1);
    auto *counts = hstack(8);
    // Both counts come straight from the summary rather than from its diff lines, and zero is
    // still shown, as "+0".
    m_additions = singleLineLabel(QStringLiteral("+") + QString::number(m_summary.additions),
                                      ComponentFonts::calloutMedium, ComponentColors::successText);
    m_deletions = singleLineLabel(QStringLiteral("-") + QString::number(m_summary.deletions),
                                      ComponentFonts::calloutMedium, ComponentColors::errorText);
    counts->addWidget(m_additions);
    counts->addWidget(m_deletions);
    row->addLayout(counts);

    CopyButton::Style copyStyle;
    copyStyle.symbolSize = 11;
    copyStyle.font = textStyle(TextStyle::caption, QFont::Medium, FontDesign::rounded);
    copyStyle.padding = QMargins(10, 6, 10, 6);
    copyStyle.radius = 6;
    // The button's callback holds its own copy of the text, so it doesn't reach back into the
    // view.
    const QString code = m_summary.codeSnippet;
    m_copy = new CopyButton([code] { return code; }, copyStyle, clock);
    row->addWidget(m_copy);

    PlainSymbolTextButton::Look done;
    done.title = QStringLiteral("Done");
    done.font = ThemeFonts::body;
    done.color = SystemColors::blueText; // reads on its own tint
    done.fill = SystemColors::blue.opacity(0.1);
    done.padding = padding(12, 6);
    done.radius = 6;
    m_done = new PlainSymbolTextButton(done);
    row->addWidget(m_done);
    header->setLayout(row);
    root->addWidget(header);
    root->addWidget(new PlainDivider);

    auto *content = new QWidget;
    auto *inset = vstack(0, padding(20));
    m_snippet = new CodeSnippetView(m_summary.codeSnippet, m_summary.startingLine, false, false,
                                    m_summary.diffLines, clock);
    inset->addWidget(m_snippet);
    // Takes up spare height so that a short snippet stays at the top.
    inset->addStretch(1);
    content->setLayout(inset);
    auto *scroll = verticalScroller(content);
    // The code has no control to stop at: the area itself is the stop the
    // arrow keys scroll, named by its file.
    scroll->setFocusPolicy(Qt::StrongFocus);
    scroll->setAccessibleName(m_summary.fileName);
    // The only stretch in the column, so extra height goes to the code and not to the header.
    root->addWidget(scroll, 1);
    setLayout(root);

    callOnClick(m_done, std::move(dismiss));
}

void CodeFileDetailView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The colour is resolved on each paint, so the repaint requested in the constructor is enough
    // to follow an appearance change.
    painter.fillRect(rect(), ComponentColors::secondaryBackground.current());
}

QDialog *presentCodeFileDetail(const CodeChangeSummary &summary, QWidget *anchor, Clock &clock)
{
    // Without an anchor the dialog has no parent; it still frees itself, through delete on close.
    auto *sheet = new QDialog(anchor ? anchor->window() : nullptr);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setWindowTitle(text::visibleName(summary.fileName));
    auto *layout = vstack(0);
    // The callback may hold the bare pointer because the dialog owns the view through its layout,
    // so the button can't outlive it.
    layout->addWidget(new CodeFileDetailView(summary, [sheet] { sheet->close(); }, clock));
    sheet->setLayout(layout);
    sheet->resize(kCodeFileDetailMinimum);
    // show() returns at once, so the caller gets a dialog that is still open. Closing deletes it,
    // and a caller that keeps the pointer must watch for that, for example with a QPointer.
    sheet->show();
    return sheet;
}

} // namespace tandro::ui
