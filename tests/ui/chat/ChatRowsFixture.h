// Lets the chat rows' queued updates land in a test, each row refreshing on the event loop.
#pragma once

#include <QCoreApplication>

namespace tandro::test {

// Lets the rows' queued updates land (each row refreshes on the event loop).
inline void settleRows()
{
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
}

} // namespace tandro::test
