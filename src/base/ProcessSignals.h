// QuitSignalForwarder: SIGTERM, SIGHUP and SIGINT brought into the event loop to quit the ordinary way.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace tandro {

// The signals that ask a process to end (SIGTERM, SIGHUP: a logout; SIGINT:
// Ctrl+C in a terminal), brought into the event loop of the thread that made
// the forwarder, so the application leaves through its ordinary quit path.
//
// The handlers only write the signal's number to a pipe; the forwarder reads
// it on the event loop and emits received(). One forwarder at a time; its
// destruction puts the default handlers back.
class QuitSignalForwarder final : public QObject {
    Q_OBJECT
public:
    explicit QuitSignalForwarder(QObject *parent = nullptr);
    ~QuitSignalForwarder() override;

    // False when the pipe or a handler could not be set up (logged).
    bool isInstalled() const { return m_notifier != nullptr; }

    // Ignores SIGXFSZ for the whole process: writing past a file-size limit
    // then fails with an ordinary write error (EFBIG) instead of ending it.
    static void ignoreFileSizeLimitSignal();

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readSignals();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace tandro
