// Makes file modes hold for root too while it lives, by giving up the capabilities that override them.
#pragma once

// Root passes over file modes: a read-only file or folder stops nobody
// running as root, as the tests often do. While a FileModesHold lives, the
// calling thread gives up that power (the capabilities to override modes and
// ownership) so the modes hold for it as for a user; its end gives it back.
// Nothing changes for a process that does not have those capabilities.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tandro::test {

class FileModesHold {
public:
    FileModesHold()
    {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[capability / 32].effective &= ~(1u << (capability % 32));
        m_held = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~FileModesHold()
    {
        if (m_held)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    FileModesHold(const FileModesHold &) = delete;
    FileModesHold &operator=(const FileModesHold &) = delete;

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_held = false;
};

} // namespace tandro::test
