#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>

// Text helpers: user-perceived characters, canonical equality, UUID text,
// a 64-bit text hash, strict UTF-8 decoding, and characters that would hide
// made visible for views and logs.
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

// Whether the code point draws nothing yet changes what a reader sees or
// what is copied: every format character (Unicode category Cf: the
// bidirectional controls U+202A–202E, U+2066–2069, U+200E, U+200F, U+061C,
// the zero-width U+200B–200D, U+2060, U+FEFF, the soft hyphen, the tag
// characters) and the line and paragraph separators U+2028, U+2029.
bool isInvisibleFormatCharacter(char32_t c);

// Text of several lines (code) as a view shows it: every invisible format
// character, control character (C0 other than tab and line feed, a carriage
// return not followed by a line feed, DEL, C1) and lone surrogate written as
// "⟨U+202E⟩"; the rest unchanged. A view that shows this text copies this
// text, so what is copied is what was seen.
QString withVisibleFormatCharacters(const QString &text);

// A name shown on one line (a file name, a path, a command): as above, with
// tab, line feed and carriage return written as "⟨U+000A⟩" too.
QString visibleName(const QString &name);

// Text for one log line: line feed, carriage return and tab as "\n", "\r",
// "\t", every other control character (ESC, DEL, C1) as "\x1B" or
// "\u0085", invisible format characters as "\u202E", so no message breaks
// the line, moves the cursor or reorders what a terminal shows.
QString escapedForLog(const QString &text);

} // namespace tandro::text
