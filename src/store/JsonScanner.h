// JsonScanner: a strict forward reader over UTF-8 JSON for stored message parts read in bulk.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVarLengthArray>

#include <optional>

namespace tandro {

// A strict forward reader over JSON text in UTF-8, for rows read in bulk where
// building a document first costs more than the data (the stored message
// parts). It accepts only what a JSON document accepts: every read returns
// false at the first byte that is not well-formed JSON, invalid UTF-8 or an
// unpaired surrogate escape included, and the caller then falls back to the
// document reader, which names the fault.
class JsonScanner {
public:
    explicit JsonScanner(QByteArrayView bytes) : m_bytes(bytes) {}

    // Skips white space; true when the next byte is c, which is then consumed.
    bool consume(char c)
    {
        skipSpace();
        if (m_pos < m_bytes.size() && m_bytes[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    // Skips white space; true when the next byte is c (not consumed).
    bool peek(char c)
    {
        skipSpace();
        return m_pos < m_bytes.size() && m_bytes[m_pos] == c;
    }
    // True when nothing but white space is left.
    bool atEnd();

    // A string value without escapes, as its raw bytes (object keys).
    bool readPlainString(QByteArrayView *out);
    // Any value, checked and skipped; its bytes are the span it took.
    bool skipValue(QByteArrayView *span = nullptr);

    // One object's members: each key (plain, no escapes) with the bytes of its
    // value. A key given twice fails the read. Values are checked for their
    // structure; the text inside them only when a value is taken or by
    // unusedAreWellFormed().
    struct Member {
        QByteArrayView key;
        QByteArrayView value; // a string's quotes included
        bool isString = false;
        bool used = false;
    };
    using Members = QVarLengthArray<Member, 4>;
    bool readObject(Members *out);
    // The value of key, marked used; nullopt when there is none.
    static std::optional<QByteArrayView> take(Members &members, QByteArrayView key);
    // The value of key as a string; false when it is missing, not a string or
    // not well-formed text.
    static bool takeString(Members &members, QByteArrayView key, QString *out);
    // The value of key as the bytes of a string of plain ASCII (no escapes, no
    // control characters), for comparing without decoding; false otherwise.
    static bool takePlainString(Members &members, QByteArrayView key, QByteArrayView *out);
    // Whether the values nobody took are well-formed JSON, text included.
    static bool unusedAreWellFormed(const Members &members);

private:
    // Stored rows hold no white space between tokens: the common case is
    // one comparison.
    void skipSpace()
    {
        if (m_pos < m_bytes.size() && static_cast<unsigned char>(m_bytes[m_pos]) > ' ')
            return;
        skipSpaceSlow();
    }
    void skipSpaceSlow();
    // Where the run of plain string bytes from the read position ends: at the
    // first quote, backslash or control character, or at the end.
    qsizetype plainRunEnd() const;
    // The escape at the backslash at the read position: its code point.
    bool readEscape(char32_t *cp);
    bool skipString();
    bool skipNumber();
    bool skipLiteral(QByteArrayView word);
    bool skipContainer(int depth);
    bool skipAny(int depth);

    QByteArrayView m_bytes;
    qsizetype m_pos = 0;
    bool m_checkText = true;
};

} // namespace tandro
