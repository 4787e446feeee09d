#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>

// Text helpers: user-perceived characters, canonical equality, UUID text,
// a 64-bit text hash and strict UTF-8 decoding.
namespace tandro::text {

// Number of user-perceived characters (extended grapheme clusters): a family
// emoji joined by ZWJs, a flag, or a letter with combining marks counts as one.
int graphemeCount(const QString &text);

// The first n user-perceived characters, never splitting a cluster; the whole
// text when it has n or fewer. n <= 0 gives the empty text.
QString graphemePrefix(const QString &text, int n);

// Equality by canonical equivalence (both sides compared in NFC): "é" written
// as one code point equals "e" + U+0301.
bool canonicallyEqual(const QString &a, const QString &b);

// The canonical UUID text: 36 characters, upper case, with hyphens, no braces.
QString uuidText(const QUuid &uuid);

// Reads exactly the 36-character hyphenated form, either case; braces, other
// lengths and non-hex characters give nullopt. The nil UUID reads.
std::optional<QUuid> parseUuid(QStringView text);

// A signed 64-bit hash of the text, deterministic (also across runs). Canonically
// equal texts hash equally (the text is hashed in NFC).
qint64 hash64(const QString &text);
// Decimal text of hash64, a minus sign when negative.
QString hashText(const QString &text);

// Decodes UTF-8; nullopt when the bytes are not valid UTF-8 (bad or truncated
// sequences, overlong forms, surrogates). A leading byte-order mark is kept.
std::optional<QString> decodeUtf8Strict(const QByteArray &bytes);

} // namespace tandro::text
