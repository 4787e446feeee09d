// How the target files popover shows the focused file, the project and the folders picked before.
#include "ui/chat/TargetPicker.h"

#include "chat/ChatViewModel.h"
#include "ui/chat/ChatPopoverFlag.h"
#include "ui/chat/ChatWindowObserver.h"
#include "ui/chat/ProjectChoice.h"
#include "ui/common/Accessible.h"
#include "ui/common/PopoverKit.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QScrollArea>

namespace tandro::ui {

namespace {

// A folder's own name, also when the path ends with a slash.
QString folderName(const QString &path)
{
    // fileName() is what follows the last slash: nothing for "/work/app/", but "app" once
    // cleanPath has dropped the slash at the end.
    const QString name = QFileInfo(QDir::cleanPath(path)).fileName();
    // A root such as "/" has no name even when cleaned, so the path itself is shown rather than an
    // empty line.
    return name.isEmpty() ? path : name;
}

// One line of a folder's text: cut at the end where it does not fit.
TextLabel *folderLine(const QString &text, FontSpec font, DynamicColor color)
{
    auto *label = new TextLabel(text, font, color);
    label->setWordWrap(false);
    // Ignored keeps the text's own width out of the layout's reckoning: a long path takes the
    // width that is left instead of widening the content past the popover's fixed width.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

// A folder's name over its path, after a symbol; quieter while it cannot be pressed.
QHBoxLayout *folderFace(const QString &symbol, DynamicColor tint, const QString &folder, TextLabel **name = nullptr,
                        bool enabled = true)
{
    // Replaces the caller's tint, so a disabled row looks the same whichever symbol colour was
    // asked for.
    if (!enabled)
        tint = ComponentColors::tertiaryText;
    auto *face = hstack(10, padding(12, 8));
    face->addWidget(new SymbolView(symbol, 14, tint), 0, Qt::AlignVCenter);
    auto *texts = vstack(2);
    auto *title = folderLine(folderName(folder), textStyle(TextStyle::body, QFont::Medium, FontDesign::rounded),
                             enabled ? ComponentColors::primaryText : ComponentColors::secondaryText);
    texts->addWidget(title);
    texts->addWidget(folderLine(QDir::toNativeSeparators(folder),
                                textStyle(TextStyle::caption, QFont::Normal, FontDesign::rounded),
                                ComponentColors::secondaryText));
    face->addLayout(texts, 1);
    if (name)
        *name = title;
    // The face belongs to no widget yet. The caller must install it, in a plain widget or a
    // RowButton, which then owns the symbol and labels too.
    return face;
}

TextLabel *sectionTitle(const QString &text)
{
    auto *title = new TextLabel(text, textStyle(TextStyle::caption, QFont::DemiBold, FontDesign::rounded),
                                ComponentColors::secondaryText);
    title->setWordWrap(false);
    // The role lets a screen reader announce the text as a heading, which its font alone cannot
    // tell.
    setAccessibleRole(title, QAccessible::Heading);
    return title;
}

} // namespace

// A null choice leaves out the project's part and its connections, and makes the popover 300 high
// instead of 440.
TargetPickerPopover::TargetPickerPopover(ChatWindowObserver &observer, ProjectChoice *choice, QWidget *parent)
    : PopoverCard(12, parent), m_observer(observer), m_choice(choice)
{
    // The project's part needs the room of a few rows more.
    setScaledFixedSize(this, {320, choice ? 440 : 300}, ScreenBound::yes);
    stack()->addWidget(popoverHeader(QStringLiteral("target"), ComponentColors::accent, QStringLiteral("Target Files")));
    stack()->addWidget(new Divider(ComponentColors::accent.opacity(0.1)));
    // This widget stays for the popover's life while refresh() empties and refills its layout, so
    // the layout has to be in place before the first refresh() below.
    m_content = new QWidget;
    m_content->setLayout(vstack(8, padding(8)));
    QScrollArea *scroll = transparentScrollArea(m_content);
    stack()->addWidget(scroll, 1);
    connect(&observer, &ChatWindowObserver::currentContextChanged, this, &TargetPickerPopover::refresh);
    // A changed refusal affects only the project's rows, so only those are rebuilt. A changed
    // observer state can also alter the open folder and whether an editor is followed, which the
    // hint depends on, so everything is.
    if (choice) {
        connect(choice, &ProjectChoice::refusalChanged, this, &TargetPickerPopover::refreshProject);
        connect(&observer, &ChatWindowObserver::stateChanged, this, &TargetPickerPopover::refresh);
    }
    refresh();
}

TargetPickerPopover *TargetPickerPopover::presentTargetPicker(ChatViewModel &model, ChatWindowObserver &observer,
                                                              QWidget *anchor)
{
    return presentTargetPicker(model, observer, nullptr, anchor);
}

TargetPickerPopover *TargetPickerPopover::presentTargetPicker(ChatViewModel &model, ChatWindowObserver &observer,
                                                              ProjectChoice *choice, QWidget *anchor)
{
    // The flag's getter, setter and change signal are handed over together, tying the popover to
    // the chat's own panel state. The anchor is also passed as the popover's parent.
    return presentWhileFlag(new TargetPickerPopover(observer, choice, anchor), ChatPanels::of(model),
                            &ChatPanels::showTargetPicker, &ChatPanels::setShowTargetPicker,
                            &ChatPanels::showTargetPickerChanged, anchor);
}

QString TargetPickerPopover::emptyHintText(bool followsEditor)
{
    return followsEditor ? QStringLiteral("Focus on a file in Xcode to see it here")
                         : QStringLiteral("Xcode is not available here: mention a file with @ to add it to the chat");
}

std::optional<QString> TargetPickerPopover::targetName() const
{
    // Asked of the observer on each call and not stored, so a refresh shows the file focused at
    // that moment.
    const std::optional<CodeContext> context = m_observer.currentContext();
    if (!context)
        return std::nullopt;
    return context->targetName;
}

// Rebuilds the whole content instead of updating it: either the focused file's row or the empty
// hint, then the project's part if there is a choice.
void TargetPickerPopover::refresh()
{
    QLayout *layout = m_content->layout();
    clearRebuiltLayout(layout);
    // These pointed into the content just cleared. They are reset before anything is built, so
    // that the one not made this time stays null, and refreshProject() can tell from m_project
    // whether there is a part to fill.
    m_row = nullptr;
    m_empty = nullptr;
    m_project = nullptr;
    // The cast holds because the constructor gave m_content a vertical stack and nothing replaces
    // it.
    auto *column = static_cast<QVBoxLayout *>(layout);
    if (const std::optional<QString> name = targetName()) {
        auto *label = hstack(12, padding(16, 12));
        label->addWidget(new SymbolView(QStringLiteral("target"), 16, SystemColors::green));
        auto *texts = vstack(4);
        auto *title = new TextLabel(*name, textStyle(TextStyle::body, QFont::Medium, FontDesign::rounded),
                                    ComponentColors::primaryText);
        title->setMaxLines(1); // cut, with an ellipsis
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        title->setObjectName(QStringLiteral("targetName"));
        texts->addWidget(title);
        auto *focused = new TextLabel(QStringLiteral("Currently focused"),
                                      textStyle(TextStyle::caption, QFont::Normal, FontDesign::rounded), SystemColors::greenText);
        focused->setWordWrap(false);
        texts->addWidget(focused);
        label->addLayout(texts, 1);
        label->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 16, SystemColors::green));
        m_row = new RowButton(label);
        m_row->setFill(SystemColors::green.opacity(0.1));
        m_row->setStroke(SystemColors::green.opacity(0.3), 1);
        m_row->setRadius(8);
        // The row's text sits in labels inside the button, so the button is given its name for
        // screen readers explicitly.
        m_row->setAccessibleName(*name);
        // The focused file is the target already, so a press has nothing to set and only closes
        // the popover.
        connect(m_row, &QAbstractButton::clicked, this, &QWidget::close);
        column->addWidget(m_row);
    } else {
        // Without a choice an editor is taken to be followed, and the hint asks for a file to be
        // focused. Where none is followed, the top and bottom margins shrink from 80 in all to 24,
        // which leaves 56 more for the project's rows.
        const bool followsEditor = !m_choice || m_choice->followsEditor();
        // Where no editor is followed the hint is all there is to it: it
        // leaves the room to the project's part.
        m_empty = popoverEmptyState(QStringLiteral("target"), QStringLiteral("No file selected"),
                                    emptyHintText(followsEditor),
                                    {followsEditor ? 32.0 : 20.0, ComponentColors::secondaryText,
                                     textStyle(TextStyle::body, QFont::Normal, FontDesign::rounded),
                                     ComponentColors::secondaryText,
                                     followsEditor ? QMargins(8, 40, 8, 40) : QMargins(8, 12, 8, 12)});
        column->addWidget(m_empty);
    }
    if (m_choice) {
        // Set and given its layout before refreshProject() runs, which returns at once when
        // m_project is null.
        m_project = new QWidget;
        m_project->setLayout(vstack(6));
        column->addWidget(m_project);
        refreshProject();
    }
    // Keeps the rows at the top when they are shorter than the scroll area.
    column->addStretch(1);
}

void TargetPickerPopover::refreshProject()
{
    if (!m_project || !m_choice)
        return;
    auto *column = static_cast<QVBoxLayout *>(m_project->layout());
    // A press on one of these rows may be running: deleted on the event loop.
    clearRebuiltLayout(column);
    // Cleared before the rows are built again, since some may not come back: the folder name needs
    // an open project and the refusal a reason. Without the clear, m_recent would keep the old
    // rows beside the new.
    m_projectName = nullptr;
    m_choose = nullptr;
    m_recent.clear();
    m_refusal = nullptr;
    addProjectPart(column);
}

// Expects an empty column and a choice that exists, both seen to by refreshProject().
void TargetPickerPopover::addProjectPart(QVBoxLayout *column)
{
    const QPointer<ProjectChoice> choice = m_choice;
    // Read once for the whole part, so the choose row, the reason and the recent folders agree on
    // whether the project can change.
    const std::optional<QString> refusal = choice->refusal();
    column->addWidget(new Divider(ComponentColors::accent.opacity(0.1)));
    column->addWidget(sectionTitle(QStringLiteral("Project")));
    if (const std::optional<QString> current = choice->currentFolder()) {
        // A plain widget, not a button: the open project is shown for reference and cannot be
        // pressed.
        auto *open = new QWidget;
        open->setObjectName(QStringLiteral("openProject"));
        open->setLayout(folderFace(QStringLiteral("folder.fill"), ComponentColors::accent, *current, &m_projectName));
        column->addWidget(open);
    }

    auto *chooseFace = hstack(10, padding(12, 8));
    // Dimmed while the project cannot change.
    chooseFace->addWidget(new SymbolView(QStringLiteral("folder.badge.plus"), 14,
                                         refusal ? ComponentColors::tertiaryText : ComponentColors::accent),
                          0, Qt::AlignVCenter);
    chooseFace->addWidget(folderLine(chooseFolderText(), textStyle(TextStyle::body, QFont::Medium, FontDesign::rounded),
                                     refusal ? ComponentColors::secondaryText : ComponentColors::primaryText),
                          1);
    m_choose = new RowButton(chooseFace);
    m_choose->setFill(refusal ? ComponentColors::secondaryText.opacity(0.06) : ComponentColors::accent.opacity(0.08));
    m_choose->setRadius(8);
    m_choose->setAccessibleName(chooseFolderText());
    m_choose->setFocusPolicy(Qt::StrongFocus);
    // Reflects the refusal at the time of building; refusalChanged builds the part again.
    // ProjectChoice asks for the refusal once more in choose() and open(), so a press that comes
    // just before a rebuild is still turned down there.
    m_choose->setEnabled(!refusal);
    // The chooser is placed over the popover's parent, as the popover itself is closed by then. If
    // the parent is gone the pointer is null, and choose() opens the chooser without a window
    // under it.
    const QPointer<QWidget> anchor(parentWidget());
    connect(m_choose, &QAbstractButton::clicked, this, [this, choice, anchor] {
        close();
        if (choice)
            choice->choose(anchor);
    });
    column->addWidget(m_choose);

    // A disabled button cannot say why it is disabled, so the reason is shown below it and also
    // given as its description for screen readers.
    if (refusal) {
        m_refusal = new TextLabel(*refusal, textStyle(TextStyle::caption, QFont::Normal, FontDesign::rounded),
                                  SystemColors::orange);
        m_refusal->setObjectName(QStringLiteral("projectChangeRefusal"));
        column->addWidget(m_refusal);
        m_choose->setAccessibleDescription(*refusal);
    }

    // The open folder is already left out of this list, so it does not appear twice. With no
    // others the heading is left out as well.
    const QStringList others = choice->otherFolders();
    if (others.isEmpty())
        return;
    column->addWidget(sectionTitle(QStringLiteral("Recent")));
    for (const QString &folder : others) {
        auto *row = new RowButton(folderFace(QStringLiteral("folder"), ComponentColors::secondaryText, folder, nullptr, !refusal));
        row->setRadius(8);
        row->setAccessibleName(folderName(folder));
        // The reason takes the path's place in the description while the project cannot change;
        // the tooltip keeps the path either way.
        row->setAccessibleDescription(refusal ? *refusal : QDir::toNativeSeparators(folder));
        row->setToolTip(QDir::toNativeSeparators(folder));
        row->setFocusPolicy(Qt::StrongFocus);
        row->setEnabled(!refusal);
        // The folder is captured by value, because the loop's reference points into a list that
        // ends with this function, long before a press. startOpening() does not wait for the
        // change, and a folder that has since disappeared is reported by open() in an alert.
        connect(row, &QAbstractButton::clicked, this, [this, choice, folder] {
            close();
            if (choice)
                choice->startOpening(folder);
        });
        column->addWidget(row);
        m_recent.append(row);
    }
}

} // namespace tandro::ui
