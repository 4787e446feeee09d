// The web search exchange with the backend: the request, the answer and its credit figures.
#pragma once

#include "wire/Usage.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// The web search exchange. Fields carry the names of their JSON keys; every key
// is required except "warning". Credit figures come twice: whole (integers) and
// exact (numbers, keys ending in "_precise"); nothing relates them.
namespace tandro {

// All eight keys are always written.
struct SearchRequest {
    QString query;
    QString model;
    double temperature = 0;
    qint64 max_tokens = 0;
    bool return_citations = false;
    bool return_images = false;
    bool return_related_questions = false;
    QString search_recency_filter;

    bool operator==(const SearchRequest &) const = default;
    QJsonObject toJson() const;
    static SearchRequest fromJson(const QJsonObject &object);
};

struct CreditBreakdown {
    qint64 input_credits = 0;
    double input_credits_precise = 0;
    qint64 output_credits = 0;
    double output_credits_precise = 0;
    qint64 total_credits = 0;
    double total_credits_precise = 0;

    bool operator==(const CreditBreakdown &) const = default;
    QJsonObject toJson() const;
    static CreditBreakdown fromJson(const QJsonObject &object);
};

struct CreditInfo {
    qint64 consumed = 0;
    double consumed_precise = 0;
    qint64 remaining = 0;
    double remaining_precise = 0;
    CreditBreakdown breakdown;
    std::optional<QString> warning;

    bool operator==(const CreditInfo &) const = default;
    QJsonObject toJson() const;
    static CreditInfo fromJson(const QJsonObject &object);
};

struct SearchResponse {
    QString content;
    QStringList citations;
    QStringList images;
    QStringList related_questions;
    QString model;
    QString provider;
    QString finish_reason;
    Usage usage;
    qint64 credits_consumed = 0;
    double credits_consumed_precise = 0;
    CreditInfo credit_info;
    qint64 latency_ms = 0;

    bool operator==(const SearchResponse &) const = default;
    QJsonObject toJson() const;
    static SearchResponse fromJson(const QJsonObject &object);
    static SearchResponse parse(const QByteArray &body);
};

} // namespace tandro
