// Gate's open, which resumes every waiter through its signal, and its wait.
#include "base/Gate.h"

#include <qcoro/qcorosignal.h>

namespace tandro {

void Gate::open()
{
    if (m_open)
        return;
    m_open = true;
    Q_EMIT opened();
}

QCoro::Task<void> Gate::wait()
{
    if (m_open)
        co_return;
    co_await qCoro(this, &Gate::opened);
}

} // namespace tandro
