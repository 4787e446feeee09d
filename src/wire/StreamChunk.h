// StreamChunk: one event of a streamed chat answer, whatever route produced it.
#pragma once

#include "wire/AnyCodable.h"
#include "wire/CreditUsage.h"
#include "wire/Usage.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace tandro {

// One event of a streamed chat answer, whatever route produced it. Any event
// type reads; absent members are left out when written.
struct StreamChunk {
    struct MessageInfo {
        struct ContentItem {
            QString type;
            std::optional<QString> text;
            std::optional<QString> id;
            std::optional<QString> name;
            std::optional<AnyCodable::Map> input;
            bool operator==(const ContentItem &) const = default;
        };

        QString id;
        QString type;
        QString role;
        QList<ContentItem> content;
        QString model;
        std::optional<QString> stop_reason;
        std::optional<QString> stop_sequence;
        Usage usage;
        bool operator==(const MessageInfo &) const = default;
    };

    struct ContentBlock {
        QString type;
        std::optional<QString> text;
        std::optional<QString> thinking;
        // A thinking block's signature, which the backend checks when the
        // block is sent back.
        std::optional<QString> signature;
        std::optional<QString> id;
        std::optional<QString> name;
        // A tool call's input when it comes whole with the block's start.
        std::optional<AnyCodable::Map> input;
        bool operator==(const ContentBlock &) const = default;
    };

    struct Delta {
        std::optional<QString> type;
        std::optional<QString> text;
        std::optional<QString> thinking;
        std::optional<QString> signature; // a "signature_delta" for the open thinking block
        std::optional<QString> partial_json;
        std::optional<QString> stop_reason;
        std::optional<QString> stop_sequence;
        bool operator==(const Delta &) const = default;
    };

    struct StreamError {
        QString type;
        QString message;
        bool operator==(const StreamError &) const = default;
    };

    QString type;
    std::optional<MessageInfo> message;
    std::optional<qint64> index;
    std::optional<ContentBlock> content_block;
    std::optional<Delta> delta;
    std::optional<Usage> usage;
    std::optional<CreditUsage> credit_usage;
    std::optional<StreamError> error;

    bool operator==(const StreamChunk &) const = default;

    QJsonObject toJson() const;
    static StreamChunk fromJson(const QJsonObject &object);
    // Reads one event from the JSON text of a data line.
    static StreamChunk parse(const QByteArray &jsonText);
};

} // namespace tandro
