// Reading an error body's message, the server error thrown from it, and the "HTTP <status>" text.
#include "access/BackendAnswers.h"

#include "wire/APIError.h"

namespace tandro::answers {

std::optional<QString> errorBodyText(const QByteArray &body)
{
    try {
        const APIErrorResponse error = APIErrorResponse::parse(body);
        if (error.detail)
            return error.detail;
        return error.message;
    } catch (const std::exception &) {
        return std::nullopt; // Expected: not an error object; the caller words the failure itself.
    }
}

void throwServerError(const HttpResponse &response, const QString &fallback)
{
    throw APIError::serverError(errorBodyText(response.body).value_or(fallback));
}

QString httpStatusText(int statusCode)
{
    return QStringLiteral("HTTP ") + QString::number(statusCode);
}

} // namespace tandro::answers
