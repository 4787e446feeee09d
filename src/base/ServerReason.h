// serverReason(): the server's own reason in a failed answer's body, one line of at most 300 characters.
#pragma once

#include <QByteArrayView>
#include <QString>

namespace tandro {

// The server's own words in the body of a failed answer, at most
// maxServerReasonLength characters on one line: the "detail" of a JSON body
// (a text, or the "msg" of its first entry), else its "error" ("message" of an
// object, or the text itself) or "message"; the title of an HTML page (never
// the page itself); else the body's text when it is UTF-8 text. Empty when
// the body says nothing readable.
QString serverReason(QByteArrayView body);

inline constexpr qsizetype maxServerReasonLength = 300;

} // namespace tandro
