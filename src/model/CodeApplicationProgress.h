// CodeApplicationProgress: the live state of applying one code block to a file, as a message part.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>

namespace tandro {

// The live state of applying one code block to a file, shown as a message part.
struct CodeApplicationProgress {
    class Status {
    public:
        enum class StatusType { queued, accumulating, processing, completed, error };

        static Status queued() { return Status(StatusType::queued); }
        static Status accumulating() { return Status(StatusType::accumulating); }
        static Status processing() { return Status(StatusType::processing); }
        static Status completed() { return Status(StatusType::completed); }
        static Status error(QString message) { return Status(StatusType::error, std::move(message)); }

        StatusType type() const { return m_type; }
        bool isError() const { return m_type == StatusType::error; }
        // The message of an error; empty for the other cases.
        const QString &errorMessage() const { return m_errorMessage; }

        // Same case and, for an error, the same message.
        bool operator==(const Status &) const = default;

        // "queued", "accumulating", "processing", "completed", "error".
        static QString rawValue(StatusType type);
        static std::optional<StatusType> typeFromRaw(QStringView raw);

        // {"type":…} plus "errorMessage" for an error.
        QJsonObject toJson() const;
        static Status fromJson(const QJsonObject &object);

    private:
        explicit Status(StatusType type, QString message = {}) : m_type(type), m_errorMessage(std::move(message)) {}
        StatusType m_type;
        QString m_errorMessage;
    };

    QUuid id;
    QString commandType; // the directive verb: "edit", "create", "delete", "rewrite"
    QString filePath;    // as written in the directive
    qint64 accumulatedChars = 0; // user-perceived characters of code received so far
    Status status = Status::queued();
    std::optional<QString> suggestedCode; // the block's code, kept when applying it failed

    bool operator==(const CodeApplicationProgress &) const = default;

    QJsonObject toJson() const;
    static CodeApplicationProgress fromJson(const QJsonObject &object);
};

} // namespace tandro
