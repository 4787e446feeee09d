#pragma once

#include "platform/markdown/InlineMarkdown.h"

#include <QTextBrowser>

#include <optional>

class QTextCursor;

namespace tandro::ui {

// Assistant prose: inline markdown as a read-only, selectable document. No
// markup of the text is read as HTML and nothing is loaded from anywhere
// (images show as their text). A text that grows by appending (a streamed
// answer) is re-rendered only from its last paragraph break on (from its
// last line break in a paragraph of several thousand characters), and the
// superseded renderings are dropped from the shared cache. Hovering a link
// shows where it leads; a link whose text names another address than the
// one it leads to asks before it opens.
class MarkdownTextView final : public QTextBrowser {
    Q_OBJECT
public:
    explicit MarkdownTextView(QWidget *parent = nullptr);

    // extendsShown: the caller knows the text begins with the one shown.
    void setMarkdown(const QString &text, bool extendsShown = false);
    const QString &markdown() const { return m_source; }
    // How much of the text ends at a break and is not rendered again.
    qsizetype stableLength() const { return m_stableEnd; }
    // Shows only the stable part, without the line break that ends it, and
    // takes no more text: the view is a finished page of a longer text.
    void closeAtStableEnd();
    // The text as shown (markup removed).
    QString shownText() const;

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
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    void rebuild(const QString &text);
    void replaceTail(const QString &tail);
    void refreshPalette();
    void refreshHeight();
    void keepShapedBlocks(int from);

    // Where the mouse button went up last: the link clicked lies there.
    QPoint m_releasePoint;
    QString m_source;
    // m_source[0, m_stableEnd) ends at a paragraph or line break and is in the
    // document; the rest, the tail, is rendered again on every change.
    qsizetype m_stableEnd = 0;
    int m_stableDocEnd = 0;
    QString m_tail;
    // The tail's rendering as the document holds it; none when it was
    // inserted as plain text.
    std::optional<AttributedString> m_tailShown = AttributedString();
    // How much of the rendering shown the next one keeps unchanged.
    static qsizetype sharedRenderingPrefix(const AttributedString &shown, const AttributedString &next);
};

} // namespace tandro::ui
