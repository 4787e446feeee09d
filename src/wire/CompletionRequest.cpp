// Writing a chat completion body straight to bytes, sized ahead, and reading it back.
#include "wire/CompletionRequest.h"

#include "base/Json.h"
#include "wire/JsonWriter.h"
#include "wire/WireRecord.h"

#include <cmath>

namespace tandro {

namespace {

// About the size of the written body: its texts plus some room for keys and escapes.
qsizetype estimatedSize(const CompletionRequest &r)
{
    qsizetype size = 1024;
    for (const MessagePayload &m : r.messages) {
        size += 128;
        if (!m.content)
            continue;
        if (const QString *text = m.content->stringValue())
            size += text->size();
        if (const QList<MessageContentItem> *items = m.content->arrayValue()) {
            for (const MessageContentItem &item : *items) {
                if (const auto *t = item.textContent())
                    size += 64 + t->text.size();
                else if (const auto *image = item.imageUrlContent())
                    size += 64 + image->image_url.url.size();
                else if (const auto *thought = item.thinkingContent())
                    size += 64 + thought->thinking.size() + thought->signature.size();
            }
        }
    }
    return size + size / 16;
}

// Sent to providers that reject a non-finite number outright.
struct Temperature : wire::Scalar<double> {
    static double checked(double t)
    {
        if (!std::isfinite(t))
            json::fail(QStringLiteral("The temperature is not a finite number"));
        return t;
    }
    static QJsonValue toJson(double t) { return checked(t); }
    static void write(JsonWriter &w, double t) { w.number(checked(t)); }
};

constexpr wire::Field<CompletionRequest> completionRequestFields[] = {
    wire::field<&CompletionRequest::model>(u"model"),
    wire::field<&CompletionRequest::messages>(u"messages"),
    wire::field<&CompletionRequest::max_tokens>(u"max_tokens"),
    wire::field<&CompletionRequest::temperature, Temperature>(u"temperature"),
    wire::field<&CompletionRequest::stream>(u"stream"),
    wire::field<&CompletionRequest::tools>(u"tools"),
    wire::field<&CompletionRequest::tool_choice>(u"tool_choice"),
    wire::field<&CompletionRequest::intent>(u"intent"),
    wire::field<&CompletionRequest::thinking_mode>(u"thinking_mode"),
};

} // namespace

QJsonObject CompletionRequest::toJson() const { return wire::toJson(completionRequestFields, *this); }

QByteArray CompletionRequest::toBytes() const
{
    // Written straight, not through toJson(): the messages can carry many
    // megabytes of images, which are then converted only once.
    JsonWriter w;
    w.reserve(estimatedSize(*this));
    wire::write(completionRequestFields, *this, w);
    return w.take();
}

CompletionRequest CompletionRequest::fromJson(const QJsonObject &object) { return wire::read(completionRequestFields, object); }

} // namespace tandro
