// The JSON fields of the token counts: input, output, cached and reasoning tokens.
#include "wire/Usage.h"

#include "wire/WireRecord.h"

namespace tandro {

namespace {

constexpr wire::Field<Usage> usageFields[] = {
    wire::field<&Usage::input_tokens>(u"input_tokens"),
    wire::field<&Usage::output_tokens>(u"output_tokens"),
    wire::field<&Usage::cached_tokens>(u"cached_tokens"),
    wire::field<&Usage::reasoning_tokens>(u"reasoning_tokens"),
};

} // namespace

QJsonObject Usage::toJson() const { return wire::toJson(usageFields, *this); }
Usage Usage::fromJson(const QJsonObject &object) { return wire::read(usageFields, object); }

} // namespace tandro
