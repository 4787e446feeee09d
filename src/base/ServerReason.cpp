// Picking the server's own words out of a failed answer's JSON, HTML or text body, on one short line.
#include "base/ServerReason.h"

#include "base/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <optional>

namespace tandro {

namespace {

// Reduces the body of a failed answer to one short line fit to show a user. serverReason() tries
// JSON first, then strict UTF-8, and within that tells an HTML page from plain text. jsonReason()
// picks the member to use and textOf() digs the words out of it. Text found on any of these paths
// goes through oneLine() before it is returned.
QString textOf(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (const char *key : {"message", "msg", "detail"}) {
            // toString() gives an empty string for a missing or non-text member, so the next key
            // is tried.
            if (const QString text = object.value(QLatin1String(key)).toString(); !text.isEmpty())
                return text;
        }
    }
    // Only the first entry counts: [{"msg": "too long"}, {"msg": "bad"}] gives "too long".
    if (value.isArray() && !value.toArray().isEmpty())
        return textOf(value.toArray().first());
    return {};
}

QString jsonReason(const QJsonObject &object)
{
    for (const char *key : {"detail", "error", "message"}) {
        if (const QString text = textOf(object.value(QLatin1String(key))); !text.isEmpty())
            return text;
    }
    return {};
}

// White space (line ends included) as single spaces, without control or
// format characters (bidi overrides), bounded.
QString oneLine(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        // Line ends and tabs are control characters too; they are kept for simplified() to turn
        // into spaces, since dropping them would join the words on either side.
        if (c.category() != QChar::Other_Format && (c.category() != QChar::Other_Control || c.isSpace()))
            kept.append(c);
    }
    QString line = kept.simplified();
    // Cut to 299 characters so that the ellipsis brings the line to exactly 300.
    if (line.size() > maxServerReasonLength)
        line = line.left(maxServerReasonLength - 1) + QChar(0x2026);
    return line;
}

bool looksLikeHtml(const QString &text)
{
    const QString start = text.left(512).trimmed().toLower();
    return start.startsWith(u"<!doctype html") || start.startsWith(u"<html") || start.contains(u"<head") ||
           start.contains(u"<title");
}

} // namespace

QString serverReason(QByteArrayView body)
{
    const QByteArray bytes = body.toByteArray();
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // A body that parses as JSON stops here even without a usable member, so raw JSON is not shown
    // as the reason.
    if (parseError.error == QJsonParseError::NoError)
        return document.isObject() ? oneLine(jsonReason(document.object())) : QString();
    const std::optional<QString> text = text::decodeUtf8Strict(bytes);
    if (!text)
        return {};
    if (looksLikeHtml(*text)) {
        static const QRegularExpression title(QStringLiteral("<title[^>]*>([^<]*)</title>"),
                                              QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch match = title.match(*text);
        return match.hasMatch() ? oneLine(match.captured(1)) : QString();
    }
    return oneLine(*text);
}

} // namespace tandro
