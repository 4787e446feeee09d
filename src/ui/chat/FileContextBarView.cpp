// How the context bar lays out its chips and git statistics chip and opens their popovers.
#include "ui/chat/FileContextBarView.h"

#include "model/FileLanguageStyle.h"
#include "ui/chat/ChatSuggestionViews.h"
#include "ui/chat/ChatWindowObserver.h"
#include "ui/common/ChatPillButton.h"
#include "ui/common/Popover.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>

namespace tandro::ui {

namespace {

// A plain button holding the git statistics.
class ContextBarGitChip final : public QAbstractButton {
public:
    // QAbstractButton draws nothing itself, so paintEvent supplies the fill and border, while the
    // symbols and numbers are child widgets in the layout the bar installs.
    explicit ContextBarGitChip(QWidget *parent = nullptr) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus); // reached by Tab; a click leaves the focus where it is
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        repaintOnAppearanceChange(this);
    }
    // With the Fixed policy this hint is the chip's exact size, so a change of contents must be
    // followed by updateGeometry, as in rebuild. Without a layout the size is invalid.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        fillRoundedRect(painter, rect(), 8, ChatColors::subtleFill.current());
        strokeRoundedRect(painter, rect(), 8, ChatColors::border.current(), 1);
    }
};

TextLabel *contextBarLine(const QString &text, FontSpec font, DynamicColor color)
{
    auto *label = new TextLabel(text, font, color);
    label->setWordWrap(false);
    label->setMaxLines(1);
    return label;
}

} // namespace

// Both bindings are kept, and the observer is held by reference and read again at each rebuild, so
// it must outlive the bar's use of it. The closing rebuild runs with default values: no modified
// files, so the git chip starts hidden.
FileContextBarView::FileContextBarView(ChatWindowObserver &observer, ChatBinding<bool> showSearchMenu,
                                       ChatBinding<bool> showGitStats, QWidget *parent)
    : QWidget(parent), m_observer(observer), m_showSearchMenu(std::move(showSearchMenu)),
      m_showGitStats(std::move(showGitStats)), m_chips(hstack(8)), m_strip(new QScrollArea),
      m_add(new ChatPillButton(QStringLiteral("plus"))), m_git(new ContextBarGitChip)
{
    setObjectName(QStringLiteral("FileContextBarView"));
    auto *row = hstack(8);
    setLayout(row);
    m_add->setSymbol(QStringLiteral("plus"), 12);
    m_add->setAccessibleName(QStringLiteral("Add Context"));
    m_add->setFontSpec(FontSpec{12, QFont::Medium});
    m_add->setColors(ChatColors::textSecondary, ChatColors::subtleFill);
    m_add->setCircular(true);
    m_add->setFrameSize(QSize(28, 28));
    row->addWidget(m_add);

    auto *chipHost = new QWidget;
    chipHost->setAutoFillBackground(false);
    chipHost->setLayout(m_chips);
    m_strip->setWidget(chipHost);
    chipHost->setAutoFillBackground(false); // setWidget turned it on
    m_strip->setWidgetResizable(true);
    m_strip->setFrameShape(QFrame::NoFrame);
    // Without scroll bars nothing takes height from the strip, which rebuild fixes to the height
    // of the chips.
    m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->viewport()->setAutoFillBackground(false);
    m_strip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row->addWidget(m_strip, 1);
    // While the strip is shown, its stretch of 1 takes the spare width. When it is hidden this
    // spacer takes it instead, so the git chip stays at the right end.
    row->addStretch(0);
    row->addWidget(m_git);

    auto *gitRow = hstack(10, padding(10, 6));
    m_git->setLayout(gitRow);

    // The click only flips the flag; refresh then reads it back and opens or closes the popover to
    // match. From false, it writes true and the menu opens.
    connect(m_add, &QAbstractButton::clicked, this, [this] {
        m_showSearchMenu.write(!m_showSearchMenu());
        refresh();
    });
    // The member is a plain QWidget because the chip's class is local to this file; the cast holds
    // as long as the constructor creates a ContextBarGitChip.
    connect(static_cast<QAbstractButton *>(m_git), &QAbstractButton::clicked, this, [this] {
        m_showGitStats.write(!m_showGitStats());
        refresh();
    });
    connect(&m_observer, &ChatWindowObserver::currentContextChanged, this, &FileContextBarView::rebuild);
    rebuild();
}

// isHidden tells whether rebuild hid the chip itself, so the answer is right even while the bar or
// its window is not on screen.
QWidget *FileContextBarView::gitStatsChip() const { return m_git->isHidden() ? nullptr : m_git; }

bool FileContextBarView::isStripShown() const { return !m_strip->isHidden(); }

// Each missing part falls back on its own: a range of 12-20 without a name gives "Code (12-20)", a
// name without a range gives "Name.swift (selected)".
QString FileContextBarView::capturedCodeText(const SelectedCodeInfo &selection)
{
    return selection.fileName.value_or(QStringLiteral("Code")) + QStringLiteral(" (")
           + selection.lineRange.value_or(QStringLiteral("selected")) + QLatin1Char(')');
}

void FileContextBarView::setValues(Values values)
{
    m_values = std::move(values);
    rebuild();
}

// Makes the chips and the git statistics anew from the observer's context and m_values, so no chip
// is ever updated in place. It ends in refresh, because the git popover depends on whether its
// chip is shown.
void FileContextBarView::rebuild()
{
    clearChatLayout(m_chips);
    m_chipTexts.clear();
    m_chipIcons.clear();
    m_removeButtons.clear();

    // Texts and icons are appended together and share an index. Remove buttons are added only for
    // chips with a callback, so their list can be shorter: a focused file and two mentioned files
    // give three texts and two buttons, the first belonging to the second chip.
    const auto addChip = [this](const QString &icon, DynamicColor color, const QString &text,
                                std::function<void()> onRemove) {
        auto *chip = new RoundedPanel(ChatColors::subtleFill, 8);
        auto *row = hstack(8, padding(10, 6));
        chip->setLayout(row);
        row->addWidget(new SymbolView(icon, 11, color));
        auto *label = contextBarLine(text, textStyle(TextStyle::caption, QFont::Medium, FontDesign::rounded),
                                     ChatColors::textPrimary);
        // The cap applies to the label alone; chipTexts and the remove button's accessible name
        // keep the whole text.
        label->setMaximumWidth(180);
        row->addWidget(label);
        if (onRemove) {
            auto *remove = new ChatPillButton(QStringLiteral("xmark"));
            remove->setSymbol(QStringLiteral("xmark"), 9);
            remove->setAccessibleName(QStringLiteral("Remove ") + text);
            remove->setColors(ChatColors::textSecondary, SystemColors::clear);
            remove->setPadding(0, 0);
            connect(remove, &QAbstractButton::clicked, this, [fn = std::move(onRemove)] { fn(); });
            row->addWidget(remove);
            m_removeButtons.append(remove);
        }
        m_chips->addWidget(chip);
        m_chipTexts.append(text);
        m_chipIcons.append(icon);
    };

    const std::optional<CodeContext> context = m_observer.currentContext();
    // The focused file follows the editor, so its chip gets an empty callback and no remove
    // button. If the same file is also mentioned, it has a second chip below.
    if (context && context->fileName) {
        addChip(fileLanguageStyle::focusedFileIconName(context->language),
                systemColor(fileLanguageStyle::editorLanguageColor(context->language)), *context->fileName, {});
    }
    if (const auto &selection = m_values.capturedCodeSelection) {
        addChip(fileLanguageStyle::capturedCodeIconName(selection->language),
                systemColor(fileLanguageStyle::editorLanguageColor(selection->language)), capturedCodeText(*selection),
                [this] {
                    // The member is read at the click, so a callback set after the chips were made
                    // still takes effect.
                    if (m_onRemoveCapturedCode)
                        m_onRemoveCapturedCode();
                });
    }
    for (const MentionedFileInfo &file : std::as_const(m_values.mentionedFiles)) {
        // The file is captured by value: the loop's reference points into m_values, which
        // setValues replaces.
        addChip(fileLanguageStyle::iconName(file.language), systemColor(fileLanguageStyle::color(file.language)),
                file.fileName, [this, file] {
                    if (m_onRemoveFile)
                        m_onRemoveFile(file);
                });
    }
    for (const MentionedDocInfo &doc : std::as_const(m_values.mentionedDocs)) {
        addChip(QStringLiteral("applelogo"), ChatColors::textPrimary, doc.framework, [this, doc] {
            if (m_onRemoveDoc)
                m_onRemoveDoc(doc);
        });
    }
    m_chips->addStretch(1);
    m_strip->setVisible(!m_chipTexts.isEmpty());
    if (QWidget *host = m_strip->widget()) {
        // The strip does not follow its contents' height by itself, so it is fixed again to the
        // new row of chips.
        host->adjustSize();
        m_strip->setFixedHeight(host->sizeHint().height());
    }

    // The git statistics chip.
    auto *gitRow = static_cast<QHBoxLayout *>(m_git->layout());
    clearChatLayout(gitRow);
    const auto addGroup = [gitRow](const QString &symbol, FontSpec symbolFont, DynamicColor symbolColor, qint64 number,
                                   DynamicColor numberColor) {
        auto *group = hstack(4);
        group->addWidget(new SymbolView(symbol, symbolFont.size, symbolColor));
        group->addWidget(contextBarLine(QString::number(number),
                                        textStyle(TextStyle::caption2, QFont::DemiBold, FontDesign::rounded),
                                        numberColor));
        gitRow->addLayout(group);
    };
    addGroup(QStringLiteral("doc.badge.ellipsis"), FontSpec{10, QFont::Medium}, ChatColors::textSecondary,
             m_values.modifiedFilesCount, ChatColors::textPrimary);
    addGroup(QStringLiteral("plus"), FontSpec{9, QFont::Bold}, SystemColors::greenText, m_values.linesAdded,
             SystemColors::greenText);
    addGroup(QStringLiteral("minus"), FontSpec{9, QFont::Bold}, SystemColors::redText, m_values.linesRemoved,
             SystemColors::redText);
    // It shows only numbers: a screen reader hears what it opens, then them.
    m_git->setAccessibleName(QStringLiteral("Modified Files"));
    // For 1 file, 12 lines added and 3 removed the description reads "1 file, 12 lines added, 3
    // removed".
    const auto counted = [](qint64 count, const QString &one, const QString &many) {
        return QString::number(count) + u' ' + (count == 1 ? one : many);
    };
    m_git->setAccessibleDescription(counted(m_values.modifiedFilesCount, QStringLiteral("file"), QStringLiteral("files")) +
                                    QStringLiteral(", ") +
                                    counted(m_values.linesAdded, QStringLiteral("line added"), QStringLiteral("lines added")) +
                                    QStringLiteral(", ") +
                                    counted(m_values.linesRemoved, QStringLiteral("removed"), QStringLiteral("removed")));
    // The file count alone decides; line counts without a modified file show nothing. This must
    // come before refresh, which reads the chip's hidden state.
    m_git->setVisible(m_values.modifiedFilesCount >= 1);
    m_git->updateGeometry();
    refresh();
}

void FileContextBarView::refresh()
{
    syncPopover(m_searchCard, m_showSearchMenu(), m_searchMenuView, m_searchMenuPresenter, m_add, m_showSearchMenu);
    // Hiding the chip closes its open popover. A flag set while the chip is hidden stays set, and
    // the popover opens at the rebuild that shows the chip.
    syncPopover(m_gitCard, m_showGitStats() && !m_git->isHidden(), m_gitFilesListView, m_gitFilesListPresenter, m_git,
                m_showGitStats);
}

// Brings one popover in line with its flag: shown without a card opens one, not shown with a card
// closes it, and otherwise nothing happens. A presenter takes precedence over a builder.
void FileContextBarView::syncPopover(QPointer<PopoverCard> &card, bool shown, const PopoverBuilder &builder,
                                     const PopoverPresenter &presenter, QWidget *anchor,
                                     const ChatBinding<bool> &flag)
{
    if (shown && !card && presenter && !m_presenting) {
        // The card is not recorded until the presenter returns, so this keeps a refresh made from
        // inside it from calling a presenter again.
        m_presenting = true;
        // The returned card has to be deleted once closed: card turns null only then, and a card
        // still set blocks the next opening.
        PopoverCard *popover = presenter(anchor);
        m_presenting = false;
        card = popover;
        if (popover) {
            connect(popover, &PopoverCard::closed, this, [flag] {
                if (flag())
                    flag.write(false);
            });
        }
        // After a null result the builder is not tried; the flag stays set, so the next refresh
        // asks the presenter again.
        return;
    }
    if (shown && !card && builder) {
        auto *popover = new PopoverCard(12, this);
        // Deletion on close clears the QPointer, so the next opening builds a new card and fresh
        // contents.
        popover->setAttribute(Qt::WA_DeleteOnClose);
        if (QWidget *content = builder())
            popover->stack()->addWidget(content);
        // Recorded before popup, so a refresh during it finds the card and does not open a second
        // one.
        card = popover;
        // Closed by a click outside or Escape: the flag follows.
        connect(popover, &PopoverCard::closed, this, [flag] {
            // When the flag was cleared first and refresh closed the card, it is already false and
            // is not written twice.
            if (flag())
                flag.write(false);
        });
        popover->popup(anchor);
    } else if (!shown && card) {
        card->close();
    }
}

} // namespace tandro::ui
