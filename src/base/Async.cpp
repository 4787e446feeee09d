#include "base/Async.h"

#include "base/Error.h"
#include "base/Log.h"

namespace tandro {

namespace {

QCoro::Task<void> guarded(QCoro::Task<void> task, QString label, ErrorReporter onError)
{
    QString message;
    try {
        co_await std::move(task);
        co_return;
    } catch (const CancelledError &) {
        co_return;
    } catch (const std::exception &e) {
        message = errorMessage(e);
    } catch (...) {
        message = QStringLiteral("Unknown error");
    }
    if (onError)
        onError(label, message);
    else
        logLine(QStringLiteral("❌"), QStringLiteral("[TASK]"), label + QStringLiteral(" failed: ") + message);
}

QCoro::Task<void> runMarkingFinished(QCoro::Task<void> task, std::shared_ptr<void> keepAlive, bool *finished)
{
    // keepAlive owns *finished until the run ends.
    Q_UNUSED(keepAlive);
    try {
        co_await std::move(task);
    } catch (...) {
        *finished = true;
        throw;
    }
    *finished = true;
}

} // namespace

void spawn(QCoro::Task<void> task, QString label, ErrorReporter onError)
{
    // The returned task is dropped on purpose: QCoro keeps the frame alive until
    // it finishes, and guarded() catches everything.
    [[maybe_unused]] auto detached = guarded(std::move(task), std::move(label), std::move(onError));
}

void TaskHandle::start(const std::function<QCoro::Task<void>(std::stop_token)> &factory, QString label,
                       ErrorReporter onError)
{
    cancel();
    auto state = std::make_shared<State>();
    m_state = state;
    bool *finished = &state->finished;
    spawn(runMarkingFinished(factory(state->stop.get_token()), state, finished), std::move(label),
          std::move(onError));
}

void TaskHandle::cancel()
{
    if (m_state) {
        m_state->stop.request_stop();
        m_state.reset();
    }
}

} // namespace tandro
