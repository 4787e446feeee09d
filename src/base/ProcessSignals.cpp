// The signal handlers that write to a pipe, and the forwarder that reads it on the event loop.
#include "base/ProcessSignals.h"

#include "base/Log.h"
#include "base/Logging.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tandro {

namespace {

// Turns quit signals into Qt signals on the event loop. The handler writes the signal number as
// one byte into a socket pair, and a notifier on the other end wakes readSignals(), which emits
// received(). The pair is shared by the whole file because a signal handler gets no object
// pointer; it must exist before the handlers go in and outlive them.
constexpr int forwardedSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The pipe's two ends: the handler writes to [1], the event loop reads [0].
int signalPipe[2] = {-1, -1};

void writeSignalToPipe(int signalNumber)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

void closeSignalPipe()
{
    for (int &fd : signalPipe) {
        if (fd >= 0)
            ::close(fd);
        // A read end of -1 lets a later forwarder install itself.
        fd = -1;
    }
}

} // namespace

QuitSignalForwarder::QuitSignalForwarder(QObject *parent) : QObject(parent)
{
    if (signalPipe[0] >= 0) {
        logLine(lcBase(), QStringLiteral("⚠️"), QStringLiteral("[APP]"), QStringLiteral("Quit signals are already forwarded"));
        // m_notifier stays null, so destroying this second object leaves the first one's handlers
        // and pipe alone.
        return;
    }
    // Non-blocking at both ends: a full buffer cannot hang the handler, and the draining read loop
    // ends once the buffer is empty.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) {
        logLine(lcBase(), QStringLiteral("⚠️"), QStringLiteral("[APP]"),
                QStringLiteral("Quit signals are not forwarded: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        signalPipe[0] = signalPipe[1] = -1;
        return;
    }
    struct sigaction action {};
    action.sa_handler = &writeSignalToPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : forwardedSignals)
        ::sigaction(signalNumber, &action, nullptr);
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignalForwarder::readSignals);
}

QuitSignalForwarder::~QuitSignalForwarder()
{
    if (!m_notifier)
        return;
    // Handlers go first, so none writes to a closed or reused descriptor; the notifier goes before
    // the descriptor it watches.
    for (const int signalNumber : forwardedSignals)
        ::signal(signalNumber, SIG_DFL);
    delete m_notifier;
    m_notifier = nullptr;
    closeSignalPipe();
}

void QuitSignalForwarder::readSignals()
{
    unsigned char byte = 0;
    // One wake-up may stand for several signals, so SIGTERM followed by SIGINT gives two
    // emissions, 15 then 2.
    while (::read(signalPipe[0], &byte, 1) == 1) {
        logLine(lcBase(), QStringLiteral("🛑"), QStringLiteral("[APP]"),
                QStringLiteral("Signal %1 received; quitting").arg(int(byte)));
        Q_EMIT received(int(byte));
    }
}

// Independent of any forwarder: the destructor does not undo it.
void QuitSignalForwarder::ignoreFileSizeLimitSignal()
{
    ::signal(SIGXFSZ, SIG_IGN);
}

} // namespace tandro
