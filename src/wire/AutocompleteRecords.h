// The editor completion exchange with the backend: request, answer, token usage and credits charged.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// The editor completion exchange. Fields carry the names of their JSON keys.
// These are records of their own: unlike the chat stream's credit record,
// "credit_deducted" is a JSON number here.
namespace tandro {

// Only "prefix" is required; absent fields are left out when written.
struct AutocompleteRequest {
    QString prefix;
    std::optional<QString> suffix;
    std::optional<qint64> max_tokens;
    std::optional<QString> session_id;
    std::optional<QString> trace_id;
    std::optional<QStringList> stop;
    std::optional<double> temperature;

    bool operator==(const AutocompleteRequest &) const = default;
    QJsonObject toJson() const;
    static AutocompleteRequest fromJson(const QJsonObject &object);
};

struct AutocompleteUsage {
    qint64 input_tokens = 0;
    qint64 output_tokens = 0;

    bool operator==(const AutocompleteUsage &) const = default;
    QJsonObject toJson() const;
    static AutocompleteUsage fromJson(const QJsonObject &object);
};

struct AutocompleteCreditUsage {
    double credit_deducted = 0;   // a JSON number
    QString amount_deducted;      // the rest are decimal texts, kept as received
    QString remaining_balance;
    QString monthly_remaining;
    QString purchased_remaining;

    bool operator==(const AutocompleteCreditUsage &) const = default;
    QJsonObject toJson() const;
    static AutocompleteCreditUsage fromJson(const QJsonObject &object);
};

struct AutocompleteResponse {
    QString completion;
    QString model;
    AutocompleteUsage usage;
    AutocompleteCreditUsage credit_usage;

    bool operator==(const AutocompleteResponse &) const = default;
    QJsonObject toJson() const;
    static AutocompleteResponse fromJson(const QJsonObject &object);
    static AutocompleteResponse parse(const QByteArray &body);
};

} // namespace tandro
