// Small helpers backend requests share when they map an answer of their own.
#pragma once

#include "access/HttpSession.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

// Small pieces the backend requests share when they map an answer of their own
// (those that follow the standard mapping use APIService::decodeStandardAnswer).
namespace tandro::answers {

// The "detail", else the "message" of an error body; nullopt when the body is
// no such object or has neither text.
std::optional<QString> errorBodyText(const QByteArray &body);

// APIError::serverError with errorBodyText(body), else with fallback.
[[noreturn]] void throwServerError(const HttpResponse &response, const QString &fallback);

// "HTTP " and the status code in decimal.
QString httpStatusText(int statusCode);

template <class T>
using Mapping = T (*)(const HttpResponse &);

// Waits for the answer of a request already on its way and maps it.
template <class T>
QCoro::Task<T> mapAnswer(QCoro::Task<HttpResponse> sending, Mapping<T> map)
{
    const HttpResponse response = co_await std::move(sending);
    co_return map(response);
}

} // namespace tandro::answers
