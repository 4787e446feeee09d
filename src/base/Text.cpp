#include "base/Text.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>

namespace tandro::text {

namespace {

// Position after the first n grapheme clusters (text.size() when fewer).
qsizetype graphemeBoundary(const QString &text, int n)
{
    if (n <= 0 || text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) {
        if (++count == n)
            return finder.position();
    }
    return text.size();
}

bool isHex(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

} // namespace

int graphemeCount(const QString &text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString graphemePrefix(const QString &text, int n)
{
    return text.left(graphemeBoundary(text, n));
}

bool canonicallyEqual(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

QString uuidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseUuid(QStringView text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenPlace ? text[i] != u'-' : !isHex(text[i]))
            return std::nullopt;
    }
    return QUuid::fromString(text);
}

qint64 hash64(const QString &text)
{
    // FNV-1a over the UTF-16 code units of the NFC form.
    const QString nfc = text.normalized(QString::NormalizationForm_C);
    quint64 h = 14695981039346656037ULL;
    for (const QChar c : nfc) {
        const char16_t u = c.unicode();
        h ^= static_cast<quint64>(u & 0xFF);
        h *= 1099511628211ULL;
        h ^= static_cast<quint64>(u >> 8);
        h *= 1099511628211ULL;
    }
    return static_cast<qint64>(h);
}

QString hashText(const QString &text)
{
    return QString::number(hash64(text));
}

std::optional<QString> decodeUtf8Strict(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString result = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return result;
}

} // namespace tandro::text
