// The strict JSON scanner's work: white space, strings with escapes and surrogates, numbers, nesting.
#include "store/JsonScanner.h"

#include "base/Utf8.h"

#include <cstring>

namespace tandro {

namespace {

// Nesting deeper than this is left to the document reader.
constexpr int maxScannerDepth = 64;

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Four hex digits at p (the caller checked that they exist).
int readHex4(const char *p)
{
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexValue(p[i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

constexpr quint64 lowBits = 0x0101010101010101ULL;
constexpr quint64 highBits = 0x8080808080808080ULL;

// Whether one of the eight bytes of a word is c.
bool wordHas(quint64 word, unsigned char c)
{
    const quint64 x = word ^ (lowBits * c);
    return ((x - lowBits) & ~x & highBits) != 0;
}

// Whether one of the eight bytes of a word is a control character.
bool wordHasControl(quint64 word)
{
    return ((word - lowBits * 0x20) & ~word & highBits) != 0;
}

// Whether one of the eight bytes of a word ends a run of plain string bytes:
// a quote, a backslash or a control character.
bool wordEndsRun(quint64 word)
{
    return wordHasControl(word) || wordHas(word, '"') || wordHas(word, '\\');
}

// The escape at p (a backslash) up to end: its code point, p moved past it.
bool unescape(const char *&p, const char *end, char32_t *cp)
{
    if (end - p < 2)
        return false;
    const char e = p[1];
    p += 2;
    switch (e) {
    case '"': *cp = '"'; return true;
    case '\\': *cp = '\\'; return true;
    case '/': *cp = '/'; return true;
    case 'b': *cp = '\b'; return true;
    case 'f': *cp = '\f'; return true;
    case 'n': *cp = '\n'; return true;
    case 'r': *cp = '\r'; return true;
    case 't': *cp = '\t'; return true;
    case 'u': break;
    default: return false;
    }
    if (end - p < 4)
        return false;
    const int unit = readHex4(p);
    if (unit < 0)
        return false;
    p += 4;
    if (unit >= 0xDC00 && unit <= 0xDFFF)
        return false;
    if (unit < 0xD800 || unit > 0xDBFF) {
        *cp = char32_t(unit);
        return true;
    }
    // A high surrogate must be followed by an escaped low one.
    if (end - p < 6 || p[0] != '\\' || p[1] != 'u')
        return false;
    const int low = readHex4(p + 2);
    if (low < 0xDC00 || low > 0xDFFF)
        return false;
    p += 6;
    *cp = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
    return true;
}

void putUtf16(char16_t *&d, char32_t cp)
{
    if (cp < 0x10000) {
        *d++ = char16_t(cp);
    } else {
        *d++ = char16_t(0xD800 + ((cp - 0x10000) >> 10));
        *d++ = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
}

// The text of a string value, given its bytes between the quotes (a span
// whose structure skipString has checked): unescaped, checked for
// well-formed UTF-8 and widened to UTF-16 in one pass. False at the first
// fault. Never more UTF-16 units come out than bytes go in.
bool decodeStringBytes(QByteArrayView bytes, QString *out)
{
    if (bytes.isEmpty()) {
        *out = QStringLiteral("");
        return true;
    }
    const char *p = bytes.data();
    const char *const end = p + bytes.size();
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t *const begin = reinterpret_cast<char16_t *>(text.data());
    char16_t *d = begin;
    while (p < end) {
        // Plain ASCII, eight bytes at a time.
        while (end - p >= 8) {
            quint64 word;
            std::memcpy(&word, p, 8);
            if ((word & highBits) || wordHasControl(word) || wordHas(word, '\\'))
                break;
            for (int i = 0; i < 8; ++i)
                d[i] = char16_t(static_cast<unsigned char>(p[i]));
            p += 8;
            d += 8;
        }
        if (p == end)
            break;
        const auto b = static_cast<unsigned char>(*p);
        char32_t cp = 0;
        if (b == '\\') {
            if (!unescape(p, end, &cp))
                return false;
            putUtf16(d, cp);
        } else if (b < 0x20 || b == '"') {
            return false;
        } else if (b < 0x80) {
            *d++ = b;
            ++p;
        } else {
            if (!readUtf8Sequence(p, end, &cp))
                return false;
            putUtf16(d, cp);
        }
    }
    const qsizetype length = d - begin;
    text.truncate(length);
    // Text far beyond ASCII takes fewer units than bytes: give back the rest.
    if (length < bytes.size() / 2)
        text.squeeze();
    *out = std::move(text);
    return true;
}

} // namespace

void JsonScanner::skipSpaceSlow()
{
    while (m_pos < m_bytes.size() && isJsonSpace(m_bytes[m_pos]))
        ++m_pos;
}

bool JsonScanner::atEnd()
{
    skipSpace();
    return m_pos == m_bytes.size();
}

qsizetype JsonScanner::plainRunEnd() const
{
    qsizetype end = m_pos;
    // Eight bytes at a time up to the word that holds the end.
    while (end + 8 <= m_bytes.size()) {
        quint64 word;
        std::memcpy(&word, m_bytes.data() + end, 8);
        if (wordEndsRun(word))
            break;
        end += 8;
    }
    while (end < m_bytes.size()) {
        const char c = m_bytes[end];
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
            break;
        ++end;
    }
    return end;
}

bool JsonScanner::readPlainString(QByteArrayView *out)
{
    if (!consume('"'))
        return false;
    const qsizetype end = plainRunEnd();
    if (end == m_bytes.size() || m_bytes[end] != '"')
        return false;
    *out = m_bytes.sliced(m_pos, end - m_pos);
    m_pos = end + 1;
    // Anything beyond ASCII: not a plain key.
    for (const char c : *out)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

bool JsonScanner::readEscape(char32_t *cp)
{
    const char *p = m_bytes.data() + m_pos;
    if (!unescape(p, m_bytes.data() + m_bytes.size(), cp))
        return false;
    m_pos = p - m_bytes.data();
    return true;
}

bool JsonScanner::skipString()
{
    if (!consume('"'))
        return false;
    const qsizetype start = m_pos;
    for (;;) {
        m_pos = plainRunEnd();
        if (m_pos == m_bytes.size() || m_bytes[m_pos] != '\\')
            break;
        char32_t cp = 0;
        if (!readEscape(&cp))
            return false;
    }
    if (m_pos == m_bytes.size() || m_bytes[m_pos] != '"')
        return false;
    ++m_pos;
    return !m_checkText || isValidUtf8(std::string_view(m_bytes.data() + start, static_cast<std::size_t>(m_pos - 1 - start)));
}

bool JsonScanner::skipNumber()
{
    const qsizetype start = m_pos;
    const auto digits = [this] {
        const qsizetype from = m_pos;
        while (m_pos < m_bytes.size() && m_bytes[m_pos] >= '0' && m_bytes[m_pos] <= '9')
            ++m_pos;
        return m_pos > from;
    };
    if (m_pos < m_bytes.size() && m_bytes[m_pos] == '-')
        ++m_pos;
    if (m_pos < m_bytes.size() && m_bytes[m_pos] == '0')
        ++m_pos;
    else if (!digits())
        return false;
    if (m_pos < m_bytes.size() && m_bytes[m_pos] == '.') {
        ++m_pos;
        if (!digits())
            return false;
    }
    if (m_pos < m_bytes.size() && (m_bytes[m_pos] == 'e' || m_bytes[m_pos] == 'E')) {
        ++m_pos;
        if (m_pos < m_bytes.size() && (m_bytes[m_pos] == '+' || m_bytes[m_pos] == '-'))
            ++m_pos;
        if (!digits())
            return false;
    }
    return m_pos > start;
}

bool JsonScanner::skipLiteral(QByteArrayView word)
{
    if (m_bytes.sliced(m_pos).startsWith(word)) {
        m_pos += word.size();
        return true;
    }
    return false;
}

bool JsonScanner::skipContainer(int depth)
{
    const char open = m_bytes[m_pos];
    const char close = open == '{' ? '}' : ']';
    ++m_pos;
    if (consume(close))
        return true;
    for (;;) {
        if (open == '{') {
            skipSpace();
            if (!skipString() || !consume(':'))
                return false;
        }
        if (!skipAny(depth + 1))
            return false;
        if (consume(close))
            return true;
        if (!consume(','))
            return false;
    }
}

bool JsonScanner::skipAny(int depth)
{
    if (depth > maxScannerDepth)
        return false;
    skipSpace();
    if (m_pos >= m_bytes.size())
        return false;
    switch (m_bytes[m_pos]) {
    case '"':
        return skipString();
    case '{':
    case '[':
        return skipContainer(depth);
    case 't':
        return skipLiteral("true");
    case 'f':
        return skipLiteral("false");
    case 'n':
        return skipLiteral("null");
    default:
        return skipNumber();
    }
}

bool JsonScanner::skipValue(QByteArrayView *span)
{
    skipSpace();
    const qsizetype start = m_pos;
    if (!skipAny(0))
        return false;
    if (span)
        *span = m_bytes.sliced(start, m_pos - start);
    return true;
}

bool JsonScanner::readObject(Members *out)
{
    out->clear();
    if (!consume('{'))
        return false;
    if (consume('}'))
        return true;
    const bool checkText = m_checkText;
    m_checkText = false;
    bool ok = true;
    do {
        Member member;
        if (!readPlainString(&member.key) || !consume(':')) {
            ok = false;
            break;
        }
        // String values are decoded only when taken: a value nobody takes,
        // or one compared as it stands (a type name), never becomes text.
        member.isString = peek('"');
        ok = skipValue(&member.value);
        if (!ok)
            break;
        for (const Member &seen : std::as_const(*out))
            if (seen.key == member.key)
                ok = false;
        if (!ok)
            break;
        out->append(std::move(member));
    } while (consume(','));
    m_checkText = checkText;
    return ok && consume('}');
}

std::optional<QByteArrayView> JsonScanner::take(Members &members, QByteArrayView key)
{
    for (Member &member : members) {
        if (member.key == key) {
            member.used = true;
            return member.value;
        }
    }
    return std::nullopt;
}

bool JsonScanner::takeString(Members &members, QByteArrayView key, QString *out)
{
    for (Member &member : members) {
        if (member.key == key) {
            member.used = true;
            return member.isString && decodeStringBytes(member.value.sliced(1, member.value.size() - 2), out);
        }
    }
    return false;
}

bool JsonScanner::takePlainString(Members &members, QByteArrayView key, QByteArrayView *out)
{
    for (Member &member : members) {
        if (member.key == key) {
            member.used = true;
            if (!member.isString)
                return false;
            *out = member.value.sliced(1, member.value.size() - 2);
            // Escapes, control characters and bytes beyond ASCII need the full read.
            for (const char c : *out)
                if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80)
                    return false;
            return true;
        }
    }
    return false;
}

bool JsonScanner::unusedAreWellFormed(const Members &members)
{
    for (const Member &member : members) {
        if (member.used)
            continue;
        JsonScanner in(member.value);
        if (!in.skipValue() || !in.atEnd())
            return false;
    }
    return true;
}

} // namespace tandro
