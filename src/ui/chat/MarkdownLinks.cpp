// Which links of a message open, and whether a link's text names another address than its target.
#include "ui/chat/MarkdownTextView.h"

#include "base/Text.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <optional>

// Which links of a message open, and whether a link's text names another
// address than the one it leads to.
namespace tandro::ui {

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

// Whether a text that could be a file's name ("Package.swift") reads as a
// host instead: it starts with "www." or ends in a public suffix that is no
// common file extension. Two-letter country codes that are also extensions
// (".md", ".py", ".sh", ".rs", …) are left out on purpose.
bool readsAsHost(const QString &text)
{
    QString name = text.trimmed().toLower();
    while (name.endsWith(u'.'))
        name.chop(1);
    if (name.startsWith(u"www."))
        return true;
    static const QSet<QString> publicSuffixes = [] {
        QSet<QString> suffixes;
        for (const char *suffix : {
            "com", "org", "net", "io", "dev", "app", "edu", "gov", "mil", "int", "info", "biz", "co", "ai", "me",
            "xyz", "online", "site", "tech", "store", "shop", "cloud", "page", "blog", "news", "live", "world",
            "top", "club", "bank", "money", "pay", "google", "apple", "microsoft", "amazon", "tv", "us", "uk", "de",
            "fr", "ru", "cn", "jp", "ca", "au", "nl", "eu", "ch", "se", "no", "it", "es", "br", "kr", "be", "at",
            "dk", "fi", "nz", "ie", "gg", "ly", "to"})
            suffixes.insert(QString::fromLatin1(suffix));
        return suffixes;
    }();
    return publicSuffixes.contains(name.mid(name.lastIndexOf(u'.') + 1));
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
    // A file's name as the text of a link to that file ("Package.swift") names
    // no host; a text that reads as one ("paypal.com") does, wherever it leads.
    if (!named->schemeGiven && named->hostOnly && !readsAsHost(text) &&
        target.path().endsWith(u'/' + text.trimmed()))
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

} // namespace tandro::ui
