// The JSON fields of the transcription answer and its parse.
#include "wire/TranscriptionResponse.h"

#include "base/Json.h"
#include "wire/WireRecord.h"

namespace tandro {

namespace {

using Transcription = TranscriptionResponse;

// Maps the transcription answer to and from JSON through a single table; text is its one plain
// member, and the others are optional, so an unknown duration stays distinct from 0.
constexpr wire::Field<Transcription> transcriptionFields[] = {
    wire::field<&Transcription::text>(u"text"),
    wire::field<&Transcription::language>(u"language"),
    wire::field<&Transcription::duration>(u"duration"),
    wire::field<&Transcription::model>(u"model"),
};

} // namespace

QJsonObject Transcription::toJson() const { return wire::toJson(transcriptionFields, *this); }
Transcription Transcription::fromJson(const QJsonObject &object) { return wire::read(transcriptionFields, object); }

// Expects the complete body, whose top level must be a JSON object.
Transcription Transcription::parse(const QByteArray &body)
{
    return fromJson(json::parseObject(body));
}

} // namespace tandro
