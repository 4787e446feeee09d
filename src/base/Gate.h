// Gate: closed until opened once, with any number of coroutines waiting for it to open.
#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

namespace tandro {

// Closed until opened once; any number of coroutines wait for it. Lives on
// the thread of its waiters.
class Gate final : public QObject {
    Q_OBJECT
public:
    explicit Gate(bool open = false, QObject *parent = nullptr) : QObject(parent), m_open(open) {}

    bool isOpen() const { return m_open; }
    // Opens the gate and resumes every waiter; later calls do nothing.
    void open();
    // Returns at once when open, else when it opens.
    QCoro::Task<void> wait();

Q_SIGNALS:
    void opened();

private:
    bool m_open;
};

} // namespace tandro
