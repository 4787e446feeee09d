// The text parts of chat messages: user bubbles, selectable markdown, fenced code and preview blocks.
#pragma once

#include "agent/StreamingResponseHandler.h"
#include "apply/MessageContentParser.h"
#include "ui/chat/MarkdownTextView.h"
#include "model/SelectedCodeInfo.h"
#include "platform/markdown/InlineMarkdown.h"

#include <QTextBrowser>
#include <QWidget>

#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

class QKeyEvent;
class QMimeData;
class QMouseEvent;
class QScrollArea;
class QVBoxLayout;

// The text parts and captured code of chat messages: prose (a bubble for the
// user, selectable markdown for the assistant), fenced code blocks and
// preview blocks, each element in the part frame of its side.
namespace tandro::ui {

class CodeBlockView;
class MentionStyledText;

// The most a message part spans.
inline constexpr int kMessagePartMaxWidth = 600;

// Gives a part view the part frame: at most 600 wide, against the trailing
// edge for the user's messages and the leading edge for the assistant's.
void applyPartFrame(QWidget *view, bool isFromUser);
Qt::Alignment partAlignment(bool isFromUser);

// One element of a parsed message text, or a whole unparsed text.
class MessageTextView final : public QWidget {
    Q_OBJECT
public:
    MessageTextView(const QString &text, bool isFromUser, QWidget *parent = nullptr);

    // extendsShown: the caller knows the text begins with the one shown.
    void setText(const QString &text, bool extendsShown = false);
    const QString &text() const { return m_text; }
    bool isFromUser() const { return m_isFromUser; }
    // Nothing is drawn for a blank text.
    bool isBlank() const;
    // The first page of the prose shown; a long answer goes on in more pages
    // of about kPageLength characters each (a streamed one as it grows, one
    // given whole cut at paragraph or line breaks; a longer line at a space
    // or between characters).
    MarkdownTextView *markdownView() const { return m_markdown; }
    // The pages that have a view, in order: all of them, unless the answer
    // is too tall to show whole.
    const std::vector<MarkdownTextView *> &markdownPages() const { return m_pages; }
    static constexpr qsizetype kPageLength = 128 * 1024;
    // The most new text a streamed answer's page takes in one turn of the
    // event loop; the rest follows on the next turns.
    static constexpr qsizetype kFedPerTurn = 32 * 1024;
    // From this height on the pages are shown in a window: those near the
    // visible part of the scroll area (and the last, which grows) have a
    // view; the others are boxes of at most kFarHeight together above and
    // below it, so no answer is taller than a widget can be. Scrolling into
    // a box moves the window there.
    static constexpr int kWindowedHeight = 1'000'000;
    static constexpr int kFarHeight = 2'000'000;
    int pageCount() const { return static_cast<int>(m_pageList.size()); }
    bool isWindowed() const { return m_windowed; }
    // Moves the window to the end of the answer and scrolls to it; to its
    // start (Ctrl+End and Ctrl+Home in a page).
    void showEnd();
    void showStart();
    // The source of the page: the text it shows.
    QString pageSource(int page) const;
    // A selection that goes from one page into others: a drag across them,
    // Shift+click in another page, Ctrl+A. Every page with a view shows its
    // share; a copy from any of them gives the whole selection, the pages
    // joined as the answer joins them. A press without Shift ends it.
    bool hasSelectionAcrossPages() const { return m_spanning; }
    // What a view of the page copies when all of it is selected, read from
    // its source without making one.
    static QString copiedPageText(const QString &source);
    MentionStyledText *bubbleText() const { return m_bubbleText; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QString m_text;
    bool m_isFromUser;
    MarkdownTextView *m_markdown = nullptr;
    // The views of the pages that have one, in order.
    std::vector<MarkdownTextView *> m_pages;
    struct Page {
        // Where in the text it begins.
        qsizetype start = 0;
        MarkdownTextView *view = nullptr;
        // Its height when it last had a view; an estimate before.
        int height = 0;
    };
    std::vector<Page> m_pageList{Page{}};
    // The pages of the window (first to last, both included), when windowed.
    bool m_windowed = false;
    size_t m_windowFirst = 0;
    size_t m_windowLast = 0;
    QWidget *m_above = nullptr;
    QWidget *m_below = nullptr;
    // The page the view is kept on while pages around it come and go, and
    // where it lay in the part.
    MarkdownTextView *m_anchorPage = nullptr;
    int m_anchorTop = 0;
    bool m_keepingAnchor = false;
    bool m_placementPending = false;
    bool m_feedPending = false;
    bool m_watchingScroll = false;
    void setMarkdown(bool extends);
    // Gives the last page more of the text on the next turn.
    void scheduleFeed();
    // Cuts of a text given whole: where each page begins.
    static std::vector<qsizetype> pageStarts(const QString &text);
    int estimatedHeight(qsizetype from, qsizetype to) const;
    MarkdownTextView *makePage(size_t page);
    void dropPage(size_t page);
    // Lays out the boxes and the pages that have a view, in order, and
    // takes the list of views.
    void arrangePages();
    QScrollArea *scrollArea() const;
    void schedulePlacement();
    // Puts the window where the view is (or at the end, or the start).
    enum class Target { view, end, start };
    void placeWindow(Target target = Target::view);
    void keepAnchor(MarkdownTextView *page);
    void showEdge(Target edge);
    // Scrolls to the first page's start or the last page's end, and again
    // on the next turns while the pages settle (at most `turns`).
    void scrollToEdge(bool end, int turns);
    QWidget *m_bubble = nullptr;
    MentionStyledText *m_bubbleText = nullptr;

    // The selection across pages: from the anchor (where the last press
    // without Shift was) to the focus, each a page and an offset in the
    // text that page shows (kPageEnd: its end).
    struct SelectionEnd {
        size_t page = 0;
        int offset = 0;
        auto operator<=>(const SelectionEnd &) const = default;
    };
    static constexpr int kPageEnd = std::numeric_limits<int>::max();
    SelectionEnd m_selectionAnchor;
    SelectionEnd m_selectionFocus;
    bool m_spanning = false;
    bool m_anchored = false;
    // The page a drag began in, and whether it has left it (the drag is
    // then this view's, not the page's).
    MarkdownTextView *m_dragPage = nullptr;
    bool m_dragAcross = false;
    // Where a view ends in the text: its source's end, before the line
    // breaks the next page begins after.
    qsizetype pageEnd(size_t page) const;
    void watchPage(MarkdownTextView *view);
    size_t pageIndex(const MarkdownTextView *view) const;
    SelectionEnd selectionEndAt(const QPoint &global) const;
    bool pageMouseEvent(MarkdownTextView *page, QMouseEvent *event);
    bool pageKeyEvent(MarkdownTextView *page, QKeyEvent *event);
    void selectAcross(SelectionEnd focus);
    void endSelectionAcross(MarkdownTextView *except);
    void showSelectionIn(size_t page);
    void offerSelection() const;
    QMimeData *selectionAcrossData() const;
};

// A code block proposed for a file ("preview"), with the file's path and a
// "Preview" badge above it when a path is given.
class PreviewBlockView final : public QWidget {
    Q_OBJECT
public:
    PreviewBlockView(const QString &code, const QString &path, const QString &language, QWidget *parent = nullptr);

    void setBlock(const QString &code, const QString &path, const QString &language);
    QWidget *header() const { return m_header; }
    CodeBlockView *codeBlock() const { return m_code; }

private:
    QWidget *m_header = nullptr;
    class TextLabel *m_path = nullptr;
    CodeBlockView *m_code = nullptr;
};

// Code captured from the editor: its file name and lines above the code.
class CapturedCodeView final : public QWidget {
    Q_OBJECT
public:
    explicit CapturedCodeView(const SelectedCodeInfo &info, QWidget *parent = nullptr);

    // The language name handed to the code block: the lower-cased display
    // name, empty without a language.
    static QString codeLanguage(const std::optional<ProgrammingLanguage> &language);

    QWidget *header() const { return m_header; }
    CodeBlockView *codeBlock() const { return m_code; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *m_header = nullptr;
    CodeBlockView *m_code = nullptr;
};

// A text part: drawn whole, or, once it holds a code fence ("```"), as the
// elements of the message parser, each in the part frame. Elements keep
// their views by position, so a streamed answer updates only what changed;
// the views sit in blocks of a fixed number, and the blocks in groups, so an
// element that grows lays out its own block, its group and the list of
// groups, not every element of a long answer. An answer of many elements
// (thousands of small code blocks) keeps views only in the blocks near the
// visible part of the scroll area it is in: a block far from it sleeps, an
// empty box of the height it had (or of an estimate, before it was ever
// made), and is made again when it comes near.
class TextPartView final : public QWidget {
    Q_OBJECT
public:
    using Element = MessageContentParser::ContentElement;

    TextPartView(const QString &text, bool isFromUser, QWidget *parent = nullptr);

    void setText(const QString &text);
    const QString &text() const { return m_text; }
    bool isParsed() const { return m_parsed; }
    // The views of the elements (one for an unparsed text); null for
    // elements that draw nothing and for those of a sleeping block.
    QList<QWidget *> elementViews() const;
    const std::deque<Element> &elements() const { return m_elements; }

    static bool hasCodeFence(const QString &text) { return text.contains(QStringLiteral("```")); }

    // From this many elements on, blocks far from the view sleep.
    static constexpr size_t kLazyElements = 256;
    bool isBlockAsleep(size_t block) const { return block < m_sleepHeights.size() && m_sleepHeights[block] >= 0; }

protected:
    bool event(QEvent *event) override;

private:
    static bool drawsElement(const Element &element);
    // Whether a view of the one element can show the other.
    static bool sameKind(const Element &previous, const Element &element);
    // The view of an element that draws something, made inside its block.
    QWidget *makeElementView(const Element &element, QWidget *block) const;
    bool updateElementView(QWidget *view, const Element &previous, const Element &element, bool extendsPrevious) const;
    // The elements of m_text after the stable ones (m_stableCount); grows:
    // it extends the text shown before. A text that grows by appending is
    // parsed piecewise: what lies before its last closed code block is parsed
    // once, only the rest again on every change.
    QList<Element> parseIncrementally(bool grows);
    void resetIncrementalParse();

    QString m_text;
    bool m_isFromUser;
    bool m_parsed = false;
    // The complete lines scanned so far end at m_scanEnd, inside a fence or not;
    // m_text[0, m_stableEnd) ends after a closing fence line and parses to
    // m_stableCount elements. Those already shown are read from m_elements,
    // not held twice: m_newStable holds only the ones parsed since, the last
    // of the stable ones, until setText has taken them in.
    qsizetype m_scanEnd = 0;
    bool m_scanInsideFence = false;
    qsizetype m_stableEnd = 0;
    size_t m_stableCount = 0;
    QList<Element> m_newStable;
    QString m_parsedTail;
    // The code block the scanned lines leave open: where its fence line
    // begins and ends, the element it parses to, and its code so far, every
    // line break a line feed, up to m_openCodeEnd, without the line feeds
    // that lead it, nor the m_openCodeFeeds that end it for now. A long block
    // that streams is taken on from there, not parsed again whole on every
    // change; its code is handed to the element shared, never copied whole.
    qsizetype m_openFenceStart = -1;
    qsizetype m_openFenceEnd = -1;
    std::optional<Element> m_openBlock;
    QList<Element> m_openPrefixElements;
    GrowingText m_openCode;
    qsizetype m_openCodeFeeds = 0;
    qsizetype m_openCodeEnd = 0;
    void clearOpenBlock();
    std::optional<QList<Element>> openBlockElements();
    // Element views sit in blocks of 16, and blocks in groups of 32, so a
    // change at the end lays out one block, one group and the list of
    // groups, however many elements came before.
    static constexpr size_t kElementsPerBlock = 16;
    static constexpr size_t kBlocksPerGroup = 32;
    QVBoxLayout *blockLayout(size_t element);
    void showBeforeJoining(QWidget *view) const;
    void joinBlock(QVBoxLayout *block, QWidget *view) const;
    void refreshBlocks(size_t firstChanged);
    // Sleeping blocks: made again near the view, put to sleep far from it,
    // once the event loop is back (one pass for many changes).
    void schedulePlacement();
    void placeBlocks();
    void sleepBlock(size_t block, int height);
    void wakeBlock(size_t block);
    int estimatedHeight(size_t block) const;

    QVBoxLayout *m_layout;
    std::vector<QWidget *> m_groups;
    std::vector<QWidget *> m_blocks;
    // In chunks: a long answer's thousands of elements grow without being
    // moved, and without room for as many again.
    std::deque<Element> m_elements;
    std::vector<QWidget *> m_views;
    // The leading views that show the stable elements as they are.
    size_t m_shownStable = 0;
    // Per block: the height it keeps while asleep, or -1 while awake.
    std::vector<int> m_sleepHeights;
    // The first block the last change touched that lies after every block
    // near the view since: it and those after it do not sleep for lying
    // below the view.
    size_t m_freshFrom = std::numeric_limits<size_t>::max();
    bool m_placementPending = false;
    bool m_watchingScroll = false;
};

} // namespace tandro::ui
