// The backend's error body, and APIError: every failure of the backend client, as the user sees it.
#pragma once

#include "base/Error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <exception>
#include <optional>

namespace tandro {

// The small body the backend sends with a rejected request. Both keys are
// optional; anything but a text or null under them fails the whole body.
struct APIErrorResponse {
    std::optional<QString> detail;
    std::optional<QString> message;

    bool operator==(const APIErrorResponse &) const = default;

    QJsonObject toJson() const;
    static APIErrorResponse fromJson(const QJsonObject &object);
    static APIErrorResponse parse(const QByteArray &body);
};

enum class APIErrorKind { decodingError, networkError, serverError, invalidURL, noData, unauthorized, unknown };

// Every failure of the backend client. The message is what the user sees.
class APIError : public KindError<APIError, APIErrorKind> {
public:
    // "Failed to decode response: " + the wrapped error's message.
    static APIError decodingError(std::exception_ptr underlying);
    // "Network error: " + the wrapped error's message.
    static APIError networkError(std::exception_ptr underlying);
    // The text itself, unchanged.
    static APIError serverError(const QString &text);
    static APIError invalidURL();
    static APIError noData();
    static APIError unauthorized();
    static APIError unknown();

    // The wrapped failure of decodingError and networkError; null for the others.
    std::exception_ptr underlying() const { return m_underlying; }

private:
    APIError(Kind kind, QString message, std::exception_ptr underlying = {});

    std::exception_ptr m_underlying;
};

} // namespace tandro
