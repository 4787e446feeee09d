// Doubles of the editor observer, its applier and the code index for applying code, and a log capture.
#pragma once

// Doubles of what code application uses of the editor observer, the editor's
// tool-server applier and the code index, and a capture of log lines.

#include "access/XcodeObserverProtocol.h"
#include "apply/IndexSyncServiceProtocol.h"
#include "apply/XcodeMCPCodeApplierProtocol.h"
#include "base/Error.h"
#include "base/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <coroutine>
#include <vector>

namespace tandro::test {

// Writes a fixture file, with its folders.
inline void writeFixtureFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("fixture not written: %s", qPrintable(path));
}

class ObserverDouble final : public XcodeObserverProtocol {
public:
    std::optional<QString> projectPath;
    std::optional<CodeContext> currentContext() const override
    {
        CodeContext context;
        context.projectPath = projectPath;
        return context;
    }
};

// Records each change it is given; throws `failure` when set.
class XcodeApplierDouble final : public XcodeMCPCodeApplierProtocol {
public:
    bool ready = true;
    std::optional<QString> failure;
    QList<CodeChangeSummary> applied;
    QStringList projectPaths;
    int cacheClears = 0;

    bool hasReadyXcodeConnection() const override { return ready; }
    QCoro::Task<void> apply(CodeChangeSummary change, QString projectPath) override
    {
        applied.append(change);
        projectPaths.append(projectPath);
        if (failure)
            throw Error(*failure);
        co_return;
    }
    void clearWindowCache() override { ++cacheClears; }
};

// Records each change notice. While `held` is set, each notice waits until
// release() before it counts as handled.
class IndexSyncDouble final : public IndexSyncServiceProtocol {
public:
    struct Notice {
        QString path;
        QString kind;
        std::optional<QString> content;
        bool operator==(const Notice &) const = default;
    };
    QList<Notice> received;
    int handled = 0;
    bool held = false;

    QCoro::Task<void> handleFileChange(QString filePath, QString changeType, std::optional<QString> content) override
    {
        received.append({filePath, changeType, content});
        while (held) {
            const Waiting waiting{&m_waiters};
            co_await waiting;
        }
        ++handled;
    }
    void release()
    {
        held = false;
        for (auto h : std::exchange(m_waiters, {}))
            h.resume();
    }

private:
    // Trivially destructible (QCoro copies awaiters): it only points at the list.
    struct Waiting {
        std::vector<std::coroutine_handle<>> *waiters;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) const { waiters->push_back(h); }
        void await_resume() const noexcept {}
    };
    std::vector<std::coroutine_handle<>> m_waiters;
};

// Collects log lines while alive.
class LogCapture {
public:
    LogCapture()
    {
        lines().clear();
        setLogSink(&collect);
    }
    ~LogCapture() { setLogSink(nullptr); }
    static QStringList &lines()
    {
        static QStringList all;
        return all;
    }
    bool contains(const QString &text) const
    {
        return std::any_of(lines().begin(), lines().end(), [&](const QString &l) { return l.contains(text); });
    }

private:
    static void collect(const QString &line) { lines().append(line); }
};

} // namespace tandro::test
