// Date texts: any text parses strictly or not at all, and what parses writes
// back to a text that parses to the same moment; stored reference seconds
// give a valid date or an invalid one, never a crash.
#include "FuzzTarget.h"

#include "base/Dates.h"

#include <cmath>
#include <cstring>

using namespace tandro;

TANDRO_FUZZ_TARGET(dates)
{
    fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte();
    const QByteArrayView rest = in.rest();
    const QString text = QString::fromUtf8(rest);

    for (const dates::Fraction fraction : {dates::Fraction::optional, dates::Fraction::required, dates::Fraction::forbidden}) {
        if (const std::optional<QDateTime> parsed = dates::parseRfc3339(text, fraction)) {
            FUZZ_CHECK(parsed->isValid() && parsed->timeSpec() == Qt::UTC, "a parsed date is invalid or not in UTC");
            const std::optional<QDateTime> again = dates::parseRfc3339(dates::formatRfc3339(*parsed, true));
            FUZZ_CHECK(again && *again == *parsed, "a date does not survive being written and read back");
        }
    }
    if (const std::optional<QDateTime> parsed = dates::parseIndexTimestamp(text)) {
        FUZZ_CHECK(parsed->isValid(), "an index timestamp parsed to an invalid date");
        const std::optional<QDateTime> again = dates::parseIndexTimestamp(dates::formatIndexTimestamp(*parsed));
        FUZZ_CHECK(again && *again == *parsed, "an index timestamp does not survive being written and read back");
    }
    if (mode % 2 == 1 && rest.size() >= qsizetype(sizeof(double))) {
        double seconds = 0;
        std::memcpy(&seconds, rest.data(), sizeof seconds);
        const QDateTime date = dates::fromReferenceSeconds(seconds);
        // Within a few thousand years of the reference, where a double keeps milliseconds.
        if (date.isValid() && std::abs(seconds) < 1e11) {
            const QDateTime again = dates::fromReferenceSeconds(dates::toReferenceSeconds(date));
            FUZZ_CHECK(again == date, "reference seconds do not survive a round trip");
        }
    }
}
