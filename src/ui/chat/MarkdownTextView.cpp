#include "ui/chat/MarkdownTextView.h"

#include "apply/MarkdownCache.h"
#include "base/Text.h"
#include "ui/chat/ChatMessageText.h"
#include "ui/common/AlertSheet.h"
#include "ui/common/Toolkit.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace tandro::ui {

namespace {

constexpr QStringView kParagraphBreak = u"\n\n";
// A paragraph that grows past this many characters without a break (an
// answer of bare lines) joins the stable part at its last line break, so a
// change renders at most about this much again, however long the answer.
// Inline markup that spans that line break shows as written.
constexpr qsizetype kLongMarkdownTail = 4096;

// Where the stable part of a markdown source ends once it is at least
// stableEnd long and the text from `from` on is new: after its last
// paragraph break, or after its last line break when what follows would be
// longer than kLongMarkdownTail.
qsizetype markdownStableEnd(QStringView source, qsizetype stableEnd, qsizetype from)
{
    const qsizetype searchFrom = std::max<qsizetype>(0, std::max(stableEnd, from) - 1);
    const qsizetype found = source.sliced(searchFrom).lastIndexOf(kParagraphBreak);
    if (found >= 0)
        stableEnd = std::max(stableEnd, searchFrom + found + kParagraphBreak.size());
    if (source.size() - stableEnd > kLongMarkdownTail) {
        const qsizetype lineBreak = source.sliced(stableEnd).lastIndexOf(u'\n');
        if (lineBreak >= 0)
            stableEnd += lineBreak + 1;
    }
    return stableEnd;
}

// The format of one run of rendered inline markdown.
QTextCharFormat markdownRunFormat(const AttributedString::Run &run)
{
    QTextCharFormat format;
    if (run.styles.testFlag(InlineStyle::emphasized))
        format.setFontItalic(true);
    if (run.styles.testFlag(InlineStyle::stronglyEmphasized))
        format.setFontWeight(QFont::Bold);
    if (run.styles.testFlag(InlineStyle::strikethrough))
        format.setFontStrikeOut(true);
    if (run.styles.testFlag(InlineStyle::code))
        format.setFontFamilies({fontFamily(FontDesign::monospaced)});
    if (!run.link.isEmpty()) {
        format.setAnchor(true);
        format.setAnchorHref(run.link);
        format.setForeground(ChatColors::accentText.current());
        format.setFontUnderline(true);
    }
    return format;
}

} // namespace

// Whether next begins with previous. A string that shares previous's
// characters holds them unchanged (a shared string is copied before it is
// changed), so only strings of their own are compared.
bool MarkdownTextView::extendsText(const QString &next, const QString &previous)
{
    if (next.size() < previous.size())
        return false;
    if (previous.isEmpty() || next.constData() == previous.constData())
        return true;
    return QStringView(next).first(previous.size()) == QStringView(previous);
}

MarkdownTextView::MarkdownTextView(QWidget *parent) : QTextBrowser(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    document()->setUndoRedoEnabled(false);
    setScaledFont(this, ChatFonts::rounded13);
    document()->setDefaultFont(ChatFonts::rounded13.font());
    connect(this, &QTextBrowser::anchorClicked, this,
            [this](const QUrl &url) { openLink(url, linkTextAt(m_releasePoint)); });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this](const QSizeF &) { refreshHeight(); });
    connect(&Theme::instance(), &Theme::appearanceChanged, this, [this](Appearance) { refreshPalette(); });
    refreshPalette();
    refreshHeight();
}

bool MarkdownTextView::isOpenableLink(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"https" || scheme == u"http" || scheme == u"mailto");
}

namespace {

// The address a link's text names, when it reads as one: a URL with a
// scheme ("https://…", "mailto:…"), a mail address, or a host name
// ("bank.example", "www.bank.example/login"), which is taken as a web
// address. Invisible characters do not count: the reader never saw them.
struct NamedAddress {
    QUrl url;
    bool schemeGiven = false;
    bool hostOnly = false;
};

std::optional<NamedAddress> addressNamedByText(const QString &linkText)
{
    QString text;
    for (const QChar c : linkText)
        if (!text::isInvisibleFormatCharacter(c.unicode()))
            text += c;
    text = text.trimmed();
    if (text.size() > 2 && text.startsWith(u'<') && text.endsWith(u'>'))
        text = text.sliced(1, text.size() - 2);
    static const QRegularExpression space(QStringLiteral("\\s"));
    if (text.isEmpty() || text.contains(space))
        return std::nullopt;
    static const QRegularExpression withScheme(QStringLiteral("^(?:[A-Za-z][A-Za-z0-9+.-]*://|mailto:)"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression mail(QStringLiteral("^[^@/:]+@[^@/:]+\\.[^@/:.]+$"));
    static const QRegularExpression host(
        QStringLiteral("^(?:[\\w-]+\\.)+[^\\W\\d_]{2,}\\.?(?::\\d+)?([/?#].*)?$"),
        QRegularExpression::UseUnicodePropertiesOption);
    if (withScheme.match(text).hasMatch())
        return NamedAddress{QUrl(text), true, false};
    if (mail.match(text).hasMatch())
        return NamedAddress{QUrl(QStringLiteral("mailto:") + text), true, false};
    if (const QRegularExpressionMatch match = host.match(text); match.hasMatch()) {
        const QString rest = match.captured(1);
        return NamedAddress{QUrl(QStringLiteral("https://") + text), false, rest.isEmpty() || rest == u"/"};
    }
    return std::nullopt;
}

QString comparableHost(const QUrl &url)
{
    QString host = QString::fromLatin1(QUrl::toAce(url.host())).toLower();
    if (host.endsWith(u'.'))
        host.chop(1);
    return host;
}

int effectivePort(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == u"http" ? 80 : scheme == u"https" ? 443 : -1);
}

// Path, query and fragment, in one spelling.
QString comparableRest(const QUrl &url)
{
    const QUrl plain = url.adjusted(QUrl::NormalizePathSegments | QUrl::StripTrailingSlash);
    return QString::fromLatin1(plain.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority));
}

} // namespace

bool MarkdownTextView::linkTextMisleads(const QString &text, const QUrl &target)
{
    const std::optional<NamedAddress> named = addressNamedByText(text);
    if (!named || !named->url.isValid())
        return false;
    const QString scheme = target.scheme().toLower();
    if (named->url.scheme().toLower() == u"mailto")
        return scheme != u"mailto" || named->url.path().compare(target.path(), Qt::CaseInsensitive) != 0;
    // A file's name as the text of a link to that file ("Package.swift") names no host.
    if (!named->schemeGiven && named->hostOnly && target.path().endsWith(u'/' + text.trimmed()))
        return false;
    if (named->schemeGiven ? named->url.scheme().toLower() != scheme : scheme != u"https" && scheme != u"http")
        return true;
    if (comparableHost(named->url) != comparableHost(target) || !target.userInfo().isEmpty())
        return true;
    if (named->url.port() >= 0 && effectivePort(named->url) != effectivePort(target))
        return true;
    // A host alone names the site; an address with a path names the page.
    return !named->hostOnly && comparableRest(named->url) != comparableRest(target);
}

QString MarkdownTextView::shownLinkTarget(const QUrl &target)
{
    return QString::fromLatin1(target.toEncoded());
}

QString MarkdownTextView::linkTextAt(const QPoint &point) const
{
    const QString href = anchorAt(point);
    if (href.isEmpty())
        return {};
    const QTextCursor cursor = cursorForPosition(point);
    const QTextBlock block = cursor.block();
    const int position = cursor.position();
    // The run of fragments with this target around the point: one link may
    // be drawn in several formats ("**[a** b](…)").
    QString text;
    bool reached = false;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const bool inLink = fragment.charFormat().isAnchor() && fragment.charFormat().anchorHref() == href;
        if (!inLink) {
            if (reached)
                break;
            text.clear();
            continue;
        }
        text += fragment.text();
        if (position >= fragment.position() && position <= fragment.position() + fragment.length())
            reached = true;
    }
    return reached ? text : QString();
}

void MarkdownTextView::openLink(const QUrl &target, const QString &text)
{
    if (!isOpenableLink(target))
        return;
    if (!linkTextMisleads(text, target)) {
        QDesktopServices::openUrl(target);
        return;
    }
    auto *question = new AlertSheet(AlertSheet::Icon::warning,
                                    QStringLiteral("Open ") + shownLinkTarget(target) + u'?',
                                    QStringLiteral("The link reads “") + text::visibleName(text.trimmed()) +
                                        QStringLiteral("” but leads to another address."),
                                    this);
    QPushButton *cancel = question->addButton(QStringLiteral("Cancel"), AlertSheet::Role::cancel);
    QPushButton *open = question->addButton(QStringLiteral("Open"), AlertSheet::Role::action);
    question->setDefaultButton(cancel);
    connect(question, &AlertSheet::buttonClicked, question, [open, target](QPushButton *clicked) {
        if (clicked == open)
            QDesktopServices::openUrl(target);
    });
    question->open();
}

void MarkdownTextView::mouseReleaseEvent(QMouseEvent *event)
{
    m_releasePoint = event->position().toPoint();
    QTextBrowser::mouseReleaseEvent(event);
}

bool MarkdownTextView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        if (const QString href = anchorAt(help->pos()); !href.isEmpty()) {
            QToolTip::showText(help->globalPos(), shownLinkTarget(QUrl(href)), viewport());
            return true;
        }
        QToolTip::hideText();
    }
    return QTextBrowser::viewportEvent(event);
}

QVariant MarkdownTextView::loadResource(int, const QUrl &)
{
    return {}; // nothing of a message is fetched, from disk or elsewhere
}

void MarkdownTextView::refreshPalette()
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, ChatColors::textPrimary.current());
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Highlight, ChatColors::accent.opacity(0.35).current());
    palette.setColor(QPalette::HighlightedText, ChatColors::textPrimary.current());
    setPalette(palette);
    viewport()->update();
}

void MarkdownTextView::refreshHeight()
{
    const int height = static_cast<int>(std::ceil(document()->size().height()));
    if (height != this->height() || minimumHeight() != height)
        setFixedHeight(std::max(height, 1));
}

void MarkdownTextView::resizeEvent(QResizeEvent *event)
{
    QTextBrowser::resizeEvent(event);
    refreshHeight();
}

QSize MarkdownTextView::sizeHint() const { return {kMessagePartMaxWidth, height()}; }

QSize MarkdownTextView::minimumSizeHint() const { return {40, height()}; }

QString MarkdownTextView::shownText() const { return document()->toPlainText(); }

void MarkdownTextView::insertRendered(QTextCursor &cursor, const QString &text)
{
    const std::optional<AttributedString> rendered = MarkdownCache::shared().attributedString(text);
    // One edit: the document lays the text out once, not once per run.
    cursor.beginEditBlock();
    if (!rendered) {
        cursor.insertText(text, QTextCharFormat());
    } else {
        for (const AttributedString::Run &run : rendered->runs)
            cursor.insertText(rendered->text.sliced(run.start, run.length), markdownRunFormat(run));
    }
    cursor.endEditBlock();
}

void MarkdownTextView::setMarkdown(const QString &text, bool extendsShown)
{
    const bool extends = extendsShown ? text.size() >= m_source.size() : extendsText(text, m_source);
    if (m_source.isNull() || !extends) {
        rebuild(text);
        return;
    }
    if (text.size() == m_source.size())
        return;
    const qsizetype shownEnd = m_source.size();
    m_source = text;
    // Paragraphs completed since the last change join the stable part; only
    // the new text (and a break that began just before it) is searched.
    const qsizetype newEnd = markdownStableEnd(m_source, m_stableEnd, shownEnd);
    if (newEnd > m_stableEnd) {
        replaceTail(m_source.sliced(m_stableEnd, newEnd - m_stableEnd));
        m_stableDocEnd = document()->characterCount() - 1;
        m_stableEnd = newEnd;
        m_tail.clear();
        m_tailShown = AttributedString();
    }
    replaceTail(m_source.sliced(m_stableEnd));
}

void MarkdownTextView::closeAtStableEnd()
{
    if (!m_tail.isEmpty())
        MarkdownCache::shared().forget(m_tail);
    // The break that ends the stable part begins the next page instead.
    const bool endsWithBreak = m_stableEnd > 0 && m_source[m_stableEnd - 1] == u'\n' && m_stableDocEnd > 0 &&
        document()->characterAt(m_stableDocEnd - 1) == QChar::ParagraphSeparator;
    const qsizetype stableEnd = endsWithBreak ? m_stableEnd - 1 : m_stableEnd;
    QTextCursor cursor(document());
    cursor.setPosition(endsWithBreak ? m_stableDocEnd - 1 : m_stableDocEnd);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    m_source.truncate(stableEnd);
    m_stableEnd = stableEnd;
    m_stableDocEnd = document()->characterCount() - 1;
    m_tail.clear();
    m_tailShown = AttributedString();
}

void MarkdownTextView::rebuild(const QString &text)
{
    if (!m_tail.isEmpty())
        MarkdownCache::shared().forget(m_tail);
    document()->clear();
    m_source = text.isNull() ? QStringLiteral("") : text;
    m_stableEnd = 0;
    m_stableDocEnd = 0;
    m_tail.clear();
    m_tailShown = AttributedString();
    const qsizetype stableEnd = markdownStableEnd(m_source, 0, 0);
    if (stableEnd > 0) {
        QTextCursor cursor(document());
        m_stableEnd = stableEnd;
        insertRendered(cursor, m_source.first(m_stableEnd));
        m_stableDocEnd = document()->characterCount() - 1;
    }
    replaceTail(m_source.sliced(m_stableEnd));
    keepShapedBlocks(0);
}

void MarkdownTextView::replaceTail(const QString &tail)
{
    std::optional<AttributedString> rendered =
        tail.isEmpty() ? std::optional<AttributedString>(AttributedString()) : MarkdownCache::shared().attributedString(tail);
    // The rendering of the previous tail is superseded: drop it from the cache.
    if (!m_tail.isEmpty() && m_tail != tail)
        MarkdownCache::shared().forget(m_tail);
    // What the new rendering shares with the one shown stays in the
    // document: removed text is garbage the document compacts now and then
    // by copying all of it, which a long answer must not pay on every frame.
    const qsizetype kept = rendered && m_tailShown ? sharedRenderingPrefix(*m_tailShown, *rendered) : 0;
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.setPosition(m_stableDocEnd + static_cast<int>(kept));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.setCharFormat(QTextCharFormat());
    if (!rendered) {
        cursor.insertText(tail, QTextCharFormat());
    } else {
        for (const AttributedString::Run &run : rendered->runs) {
            const qsizetype start = std::max(run.start, kept);
            if (start < run.start + run.length)
                cursor.insertText(rendered->text.sliced(start, run.start + run.length - start), markdownRunFormat(run));
        }
    }
    cursor.endEditBlock();
    m_tail = tail;
    m_tailShown = std::move(rendered);
    keepShapedBlocks(m_stableDocEnd);
}

qsizetype MarkdownTextView::sharedRenderingPrefix(const AttributedString &shown, const AttributedString &next)
{
    // Positions in the document follow the rendered text one to one only
    // when the runs cover it in order and no carriage return (which joins a
    // following line feed into one break) is in it.
    const auto followsText = [](const AttributedString &rendering) {
        qsizetype end = 0;
        for (const AttributedString::Run &run : rendering.runs) {
            if (run.start != end)
                return false;
            end += run.length;
        }
        return end == rendering.text.size() && !rendering.text.contains(u'\r');
    };
    if (!followsText(shown) || !followsText(next))
        return 0;
    const qsizetype length = std::min(shown.text.size(), next.text.size());
    qsizetype same = 0;
    while (same < length && shown.text[same] == next.text[same])
        ++same;
    // The same characters count only as far as their styles agree.
    qsizetype a = 0;
    qsizetype b = 0;
    qsizetype position = 0;
    while (position < same) {
        while (shown.runs[a].start + shown.runs[a].length <= position)
            ++a;
        while (next.runs[b].start + next.runs[b].length <= position)
            ++b;
        const AttributedString::Run &before = shown.runs[a];
        const AttributedString::Run &after = next.runs[b];
        if (before.styles != after.styles || before.link != after.link)
            return position;
        position = std::min(before.start + before.length, after.start + after.length);
    }
    return same;
}

void MarkdownTextView::keepShapedBlocks(int from)
{
    // The document is drawn again on every repaint of the chat: its blocks
    // keep their shaped glyphs instead of shaping each line for each draw.
    for (QTextBlock block = document()->findBlock(from); block.isValid(); block = block.next())
        block.layout()->setCacheEnabled(true);
}

} // namespace tandro::ui
