// The platform's documentation technologies index, read as far as the documentation mentions need it.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// Apple's documentation technologies index, read as far as the documentation
// mentions need it. An outside format: every key is optional, unknown keys are
// ignored, but a key present with a value of the wrong kind fails the document.
namespace tandro {

struct AppleSymbolReference {
    std::optional<QString> identifier;

    bool operator==(const AppleSymbolReference &) const = default;
    QJsonObject toJson() const;
    static AppleSymbolReference fromJson(const QJsonObject &object);
};

struct AppleGroup {
    std::optional<QString> title;
    std::optional<QList<AppleSymbolReference>> symbols;

    bool operator==(const AppleGroup &) const = default;
    QJsonObject toJson() const;
    static AppleGroup fromJson(const QJsonObject &object);
};

struct AppleSection {
    std::optional<QString> title;
    std::optional<QList<AppleGroup>> groups;

    bool operator==(const AppleSection &) const = default;
    QJsonObject toJson() const;
    static AppleSection fromJson(const QJsonObject &object);
};

struct AppleAbstractPart {
    std::optional<QString> type;
    std::optional<QString> text;

    bool operator==(const AppleAbstractPart &) const = default;
    QJsonObject toJson() const;
    static AppleAbstractPart fromJson(const QJsonObject &object);
};

struct AppleReference {
    std::optional<QString> title;
    std::optional<QString> url; // a path under the documentation site
    std::optional<QList<AppleAbstractPart>> abstract;
    std::optional<QString> identifier;
    std::optional<QString> kind;
    std::optional<QString> role;

    bool operator==(const AppleReference &) const = default;
    QJsonObject toJson() const;
    static AppleReference fromJson(const QJsonObject &object);
};

struct AppleTechnologiesResponse {
    std::optional<QList<AppleSection>> sections;
    // Keyed by the index's reference identifiers, unchanged.
    std::optional<QMap<QString, AppleReference>> references;

    bool operator==(const AppleTechnologiesResponse &) const = default;
    QJsonObject toJson() const;
    static AppleTechnologiesResponse fromJson(const QJsonObject &object);
    static AppleTechnologiesResponse parse(const QByteArray &document);
};

// One framework that can be mentioned.
struct AppleFramework {
    QString id;
    QString name;
    QString url; // full address of its documentation page
    std::optional<QString> abstract;

    bool operator==(const AppleFramework &) const = default;
};

} // namespace tandro
