// The base error's texts, the cancellation error, and the text of any exception caught.
#include "base/Error.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace tandro {

Error::Error(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

CancelledError::CancelledError() : Error(QStringLiteral("Cancelled")) {}

QString errorMessage(const std::exception &e)
{
    if (auto *own = dynamic_cast<const Error *>(&e))
        return own->message();
    return QString::fromUtf8(e.what());
}

QString errorMessage(std::exception_ptr e)
{
    if (!e)
        return {};
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        return errorMessage(ex);
    } catch (...) {
        return unexpectedFailureText();
    }
}

QString unexpectedFailureText()
{
    // Called inside a catch: the type is the exception's being handled.
    const std::type_info *type = abi::__cxa_current_exception_type();
    if (!type)
        return QStringLiteral("An unexpected failure that carries no description");
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
    const QString name = QString::fromUtf8(status == 0 && readable ? readable.get() : type->name());
    return QStringLiteral("An unexpected failure (an exception of type %1 that carries no description)").arg(name);
}

} // namespace tandro
