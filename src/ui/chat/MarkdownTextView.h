// Assistant prose: inline markdown as a read-only, selectable document, re-rendered only where it grew.
#pragma once

#include "platform/markdown/InlineMarkdown.h"
#include "ui/chat/EmojiObjects.h"
#include "ui/chat/MarkdownLineSplit.h"

#include <QTextBrowser>

#include <functional>
#include <optional>
#include <vector>

class QMimeData;
class QScrollArea;
class QTextCursor;
class QTextBlock;

namespace tandro::ui {

class MarkdownDocumentLayout;

// Assistant prose: inline markdown as a read-only, selectable document. No
// markup of the text is read as HTML and nothing is loaded from anywhere
// (images show as their text). A text that grows by appending (a streamed
// answer) is re-rendered only from its last paragraph break on (from its
// last line break in a paragraph of several thousand characters, and a line
// longer than that from a point a little before its end), and the
// superseded renderings are dropped from the shared cache. A long paragraph
// is held in pieces cut where its lines wrap, so a change lays out only the
// last piece; the pieces read, select and copy as one paragraph. A long
// text lays out only the pieces near the view (MarkdownDocumentLayout),
// each cut again where its lines break (at this width and font) just
// before it is laid out; the others hold an estimated height. A very long
// line given whole is rendered a piece a turn of the event loop, from its
// start (openInTurns). Hovering a link
// shows where it leads; a link whose text names another address than the
// one it leads to asks before it opens.
class MarkdownTextView final : public QTextBrowser {
    Q_OBJECT
public:
    // What assistive technology reads of these views (MarkdownTextAccessible.cpp):
    // installed before the first view is made, so that none is read as
    // Qt's plain text browser.
    static void installAccessibility();
    explicit MarkdownTextView(QWidget *parent = nullptr);
    ~MarkdownTextView() override;

    // extendsShown: the caller knows the text begins with the one shown.
    void setMarkdown(const QString &text, bool extendsShown = false);
    const QString &markdown() const { return m_source; }
    // How much of the text ends at a break and is not rendered again.
    qsizetype stableLength() const { return m_breakEnd; }
    // How much of the text is not rendered again, up to where a long line
    // was last split too.
    qsizetype splitLength() const { return m_stableEnd; }
    // Shows only the stable part, without the line break that ends it, and
    // takes no more text: the view is a finished page of a longer text.
    // insideLine: the page ends where a long line was last split instead.
    void closeAtStableEnd(bool insideLine = false);
    // The text as shown (markup removed).
    QString shownText() const;
    // An offset in the text shown of a position in the document, which
    // holds a long paragraph in pieces, and back.
    int shownOffset(int position) const;
    int documentPosition(int offset) const;
    // What copying the text shown from `from` to `to` (offsets as above)
    // puts on the clipboard as text.
    QString copiedText(int from, int to) const;
    // Gives the data a copy of the selection puts on the clipboard (the
    // shortcut, the menu, the platform's selection) when the view is one
    // page of a selection that goes on beyond it; none: the view's own.
    void setSelectionSource(std::function<QMimeData *()> source) { m_selectionSource = std::move(source); }
    // Whether the rest of a very long line given whole is still being
    // rendered, a piece a turn of the event loop from its start (shown up
    // to there meanwhile).
    bool isOpening() const { return m_opening; }

    // Whether next begins with previous; a text that shares previous's
    // characters is not compared.
    static bool extendsText(const QString &next, const QString &previous);
    // Which link schemes a click may open outside (web and mail links).
    static bool isOpenableLink(const QUrl &url);
    // Whether a link's text reads as an address (a URL, a host name, a mail
    // address) other than the one it leads to: "bank.example" leading to
    // https://evil.example/. A text that names no address never misleads.
    static bool linkTextMisleads(const QString &text, const QUrl &target);
    // The target as hovering shows it and the question names it: encoded,
    // so a look-alike host shows as its "xn--" form and no invisible
    // character hides in it.
    static QString shownLinkTarget(const QUrl &target);
    // The text of the link at a point of the viewport; empty when none.
    QString linkTextAt(const QPoint &point) const;
    // Opens the link clicked with the given text: at once, or after the
    // question "Open <target>?" when its text misleads.
    void openLink(const QUrl &target, const QString &text);
    // A rendering in the document; the plain text when it does not render.
    static void insertRendered(QTextCursor &cursor, const QString &text);

    // The height follows the document at the current width (fixed height,
    // updated whenever the document's size changes).
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    QVariant loadResource(int type, const QUrl &name) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    // The selection's text reads each paragraph whole, across its pieces.
    QMimeData *createMimeDataFromSelection() const override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    void rebuild(const QString &text);
    void replaceTail(const QString &tail);
    // Shows the tail (the stable part's next piece when stable, which may be
    // cut into blocks as it goes in) from its rendering; none: as plain text.
    void showTail(const QString &tail, std::optional<AttributedString> rendered, bool stable);
    void showStable(const QString &piece, std::optional<AttributedString> rendered, qsizetype stableEnd);
    // A tail of one long line gives all but its last part to the stable part.
    bool takeLongLine();
    // A very long last line of a text given whole joins the stable part a
    // piece a turn (openMore), each rendered as the whole line renders it.
    // stableEnd: where the stable part of a text given whole ends.
    bool openInTurns(qsizetype stableEnd);
    qsizetype openedPieceEnd() const;
    void openStableUpTo(qsizetype end);
    // A piece's rendering, not kept in the shared cache; none when it does
    // not render.
    static std::optional<AttributedString> renderedOnce(const QString &piece);
    // Opens the next piece (the first: as the text is given, wherever the
    // view is), or waits for its turn.
    void openMore(bool first = false);
    // Done opening (whole, or given another text): the next view opening
    // takes the turn.
    void stopOpening();
    // A view waiting for its turn to open its next piece opens it next turn.
    void wakeToOpen();
    bool isNearView() const;
    void finishOpening();
    // labels: where a label of folded marks begins in the rendering, and
    // its number in m_hiddenMarks.
    // emoji: the rendering's emoji objects.
    void insertRuns(QTextCursor &cursor, const AttributedString &rendering, qsizetype from, bool mayCut,
                    const QList<std::pair<qsizetype, int>> &labels = {},
                    const QList<markdown_text::EmojiObject> &emoji = {});
    // How many combining marks end the document before the tail (a label of
    // folded marks counts as more than are shown).
    qsizetype marksBeforeTail() const;
    // The label of folded marks that ends at the document position: its
    // start, its number and its format.
    struct EndingLabel {
        int start = 0;
        int number = 0;
        QTextCharFormat format;
    };
    std::optional<EndingLabel> labelEndingAt(int end) const;
    // The selection's text with the marks each label stands for in place of
    // the label; the text as given when it holds none.
    // marks: false keeps the labels (the text as shown) and only reads
    // emoji objects as their emoji.
    QString withFoldedMarks(QString text, int from, int to, bool marks = true) const;
    // Cuts the block at the start of its last laid-out line that begins
    // before the document position `before` (fit), or just before `before`
    // without laying it out; false when none may be cut.
    bool cutBlock(const QTextBlock &block, int before, bool fit);
    void movedAt(int position, int delta);
    // Cuts again, where their lines break, the pieces that meet the range
    // of the document (its own coordinates) and were not cut there at this
    // width and font; whether any was.
    bool fitCutsWithin(qreal top, qreal bottom);
    // Fits and lays out the pieces within a screen of the part shown.
    void layOutNearView();
    void layOutNearViewOnce();
    QScrollArea *scrollArea() const;
    // The lazy layout, once the text has been long; none before.
    MarkdownDocumentLayout *pieceLayout() const;
    bool isLazy() const;
    void layOutLazilyPast(qsizetype length);
    // The document laid out by a MarkdownDocumentLayout from now on.
    void usePieceLayout();
    // An offset in the text without the cuts between a paragraph's pieces
    // (emoji objects one character each).
    int cutOffset(int position) const;
    int cutPosition(int offset) const;
    // Text of the document from position `from`, without the cuts between
    // a paragraph's pieces.
    QString withoutCuts(QString text, int from) const;
    QString htmlWithoutCuts(const QTextCursor &selection) const;
    void refreshPalette();
    void refreshHeight();
    bool m_refreshingHeight = false;
    bool m_heightChanged = false;

    std::function<QMimeData *()> m_selectionSource;
    // Where the mouse button went up last: the link clicked lies there.
    QPoint m_releasePoint;
    QString m_source;
    // m_source[0, m_stableEnd) ends at a paragraph or line break, or at a
    // split point of a long line, and is in the document; the rest, the
    // tail, is rendered again on every change.
    qsizetype m_stableEnd = 0;
    int m_stableDocEnd = 0;
    // The stable part up to its last paragraph or line break: a page closes
    // there, never inside a line.
    qsizetype m_breakEnd = 0;
    int m_breakDocEnd = 0;
    // Whether a paragraph is held in pieces (blocks that go on a line).
    bool m_hasCuts = false;
    // Cuts fitted in this turn lie where the lines break now; a new width
    // or font begins another. The width of the turn.
    int m_fitTurn = 1;
    qreal m_fitWidth = 0;
    bool m_watchingScroll = false;
    bool m_placementPending = false;
    bool m_layingOutNear = false;
    bool m_nearAgain = false;
    // Text is going into the document: a change of height meanwhile lays
    // nothing out (whoever puts text in lays out near the view after).
    bool m_inserting = false;
    // The line being opened, from m_lineStart of the source.
    bool m_opening = false;
    // Opening, far from the view and not first: woken by wakeToOpen.
    bool m_waitingTurn = false;
    qsizetype m_lineStart = 0;
    // Where the stable part being opened ends.
    qsizetype m_stableTarget = 0;
    QString m_line;
    // A long line that could not be split is tried again at this length.
    qsizetype m_longLineRetry = 0;
    QString m_tail;
    // The tail's rendering as the document holds it; none when it was
    // inserted as plain text.
    std::optional<AttributedString> m_tailShown = AttributedString();
    // The emoji objects of the tail's rendering.
    QList<markdown_text::EmojiObject> m_tailEmoji;
    // Whether the document holds an emoji object.
    bool m_hasEmoji = false;
    // The combining marks past the bound of a cluster and the indentation
    // past the deepest shown, which labels stand for in the document
    // (numbered by the label's kFoldedMarks property): what is copied is the
    // model's text. Each is held as where it lies in the source (no second
    // copy of a megabyte of marks), or as text where the source does not
    // hold it as shown (an escape that renders to a mark). The tail's
    // labels, from m_tailFirstLabel on, are dropped with the tail.
    struct HiddenText {
        qsizetype from = 0;
        qsizetype length = 0;
        QString text;
    };
    struct HiddenMarks {
        QList<HiddenText> marks;
        qsizetype count = 0;
        // Those of the tail shown, counted with them while it is.
        QList<HiddenText> tailMarks;
        qsizetype tailCount = 0;
        bool indent = false;
    };
    // What a fold hides, found in the source from `at` on (moved past it).
    HiddenText hiddenInSource(const markdown_text::MarkFold &fold, qsizetype sourceFrom, qsizetype sourceTo, qsizetype &at) const;
    void appendHidden(QString &out, const QList<HiddenText> &hidden) const;
    std::vector<HiddenMarks> m_hiddenMarks;
    size_t m_tailFirstLabel = 0;
    // Where the labels of the tail shown begin in its rendering.
    qsizetype m_tailFirstFold = -1;
    // How much of the rendering shown the next one keeps unchanged.
    static qsizetype sharedRenderingPrefix(const AttributedString &shown, const AttributedString &next);
};

} // namespace tandro::ui
