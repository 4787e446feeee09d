#include "base/Error.h"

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
        return QStringLiteral("Unknown error");
    }
}

} // namespace tandro
