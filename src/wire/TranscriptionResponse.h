// TranscriptionResponse: the backend's answer to an audio upload, the text and what it knows of it.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace tandro {

// The answer to an audio upload. Fields carry the names of their JSON keys.
struct TranscriptionResponse {
    QString text;
    std::optional<QString> language;
    std::optional<double> duration;
    std::optional<QString> model;

    bool operator==(const TranscriptionResponse &) const = default;
    QJsonObject toJson() const;
    static TranscriptionResponse fromJson(const QJsonObject &object);
    static TranscriptionResponse parse(const QByteArray &body);
};

} // namespace tandro
