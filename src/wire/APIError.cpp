// The backend error body's fields and parse, and the fixed texts of the backend client's failures.
#include "wire/APIError.h"

#include "base/Json.h"
#include "wire/WireRecord.h"

namespace tandro {

namespace {

// Maps the backend's error body to and from JSON through one table of keys, and builds each
// APIError with its text. Reading and writing share the table, so a new key needs a single entry
// here beside its member. The constructor is private, which makes the static functions the way to
// create an error from outside the class.
constexpr wire::Field<APIErrorResponse> errorBodyFields[] = {
    wire::field<&APIErrorResponse::detail>(u"detail"),
    wire::field<&APIErrorResponse::message>(u"message"),
};

} // namespace

QJsonObject APIErrorResponse::toJson() const { return wire::toJson(errorBodyFields, *this); }
APIErrorResponse APIErrorResponse::fromJson(const QJsonObject &object) { return wire::read(errorBodyFields, object); }

APIErrorResponse APIErrorResponse::parse(const QByteArray &body)
{
    // Nothing is caught here, so an exception from parsing the bytes or from reading the fields
    // reaches the caller.
    return fromJson(json::parseObject(body));
}

APIError::APIError(Kind kind, QString message, std::exception_ptr underlying)
    : KindError(kind, std::move(message)), m_underlying(std::move(underlying))
{
}

APIError APIError::decodingError(std::exception_ptr underlying)
{
    // The text has to be built before the return moves the pointer away. A wrapped message "bad
    // key" gives "Failed to decode response: bad key".
    QString text = QStringLiteral("Failed to decode response: ") + errorMessage(underlying);
    return {Kind::decodingError, std::move(text), std::move(underlying)};
}

APIError APIError::networkError(std::exception_ptr underlying)
{
    // Built ahead of the move for the same reason as in decodingError.
    QString text = QStringLiteral("Network error: ") + errorMessage(underlying);
    return {Kind::networkError, std::move(text), std::move(underlying)};
}

APIError APIError::serverError(const QString &text)
{
    return {Kind::serverError, text};
}

APIError APIError::invalidURL()
{
    return {Kind::invalidURL, QStringLiteral("Invalid URL")};
}

APIError APIError::noData()
{
    return {Kind::noData, QStringLiteral("No data received from server")};
}

APIError APIError::unauthorized()
{
    return {Kind::unauthorized, QStringLiteral("Unauthorized. Please login again.")};
}

APIError APIError::unknown()
{
    return {Kind::unknown, QStringLiteral("An unknown error occurred")};
}

} // namespace tandro
