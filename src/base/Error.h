// Error, the base of every exception thrown, carrying its fixed English text; KindError for error enums.
#pragma once

#include <QString>

#include <exception>

namespace tandro {

// The one base of every error the system throws. It carries the fixed English
// message that callers show or send on; what() gives the same text as UTF-8.
//
// An error enumeration becomes one subclass with a kind enum:
//
//   class KeychainError : public KindError<KeychainError, KeychainErrorKind> {
//   public:
//       using KindError::KindError;
//       static KeychainError itemNotFound() { return {Kind::itemNotFound, u"Item not found"_s}; }
//   };
class Error : public std::exception {
public:
    explicit Error(QString message);
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

template <typename Derived, typename KindEnum>
class KindError : public Error {
public:
    using Kind = KindEnum;
    KindError(Kind kind, QString message) : Error(std::move(message)), m_kind(kind) {}
    Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

// Thrown into a coroutine whose stop token was triggered while it waited.
class CancelledError : public Error {
public:
    CancelledError();
};

// The message of any exception: ours carry their fixed text, others their what().
QString errorMessage(const std::exception &e);
// For an exception that is no std::exception, the text names its type
// (unexpectedFailureText), never a bare "unknown error".
QString errorMessage(std::exception_ptr e);
// Inside a catch (...): what the exception being handled is, by its type.
QString unexpectedFailureText();

} // namespace tandro
