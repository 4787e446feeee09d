// LogFolder: folds a store's write-ahead log into the file on its own thread, so saves never wait for it.
#pragma once

#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

struct sqlite3;

namespace tandro {

// Folds a store's write-ahead log back into the store file on a thread and a
// connection of its own, so that the saving thread never copies the log nor
// waits for the disk to take it.
//
// The store's own connection hands it its commits (watch(): SQLite's
// automatic fold of that connection is replaced): once the log holds
// foldPages pages, a passive fold is asked for. A passive fold copies what no
// reader holds and never waits for a lock. While the folds are held (an
// answer still streaming rewrites the same rows at each save), none starts:
// the one after the hold copies each rewritten page once, in its latest form.
//
// The folding connection is opened on the file the store's connection has
// open, at once with its log, so a file swapped in later at the same path is
// never written. When it cannot be opened, the store's connection keeps
// SQLite's automatic fold.
class LogFolder {
public:
    // The log's size, in pages, that starts a fold: 2 MB of 4 KB pages.
    static constexpr int foldPages = 512;

    // Throws nothing: isOpen() says whether it took over the folds.
    explicit LogFolder(const QString &filePath);
    // Waits for a fold in progress to end.
    ~LogFolder();
    LogFolder(const LogFolder &) = delete;
    LogFolder &operator=(const LogFolder &) = delete;

    bool isOpen() const { return m_db != nullptr; }

    // Takes the folds of `connection` over; it must outlive the folder's use.
    void watch(sqlite3 *connection);

    // Holds the folds until as many release() calls; the last release asks
    // for a fold.
    void hold();
    void release();
    bool isHeld() const;

    // Asks for a fold (unless held); returns at once.
    void requestFold();
    // Waits until no fold is asked for or running, or `limitMs` passed; true
    // when none is left.
    bool waitUntilIdle(int limitMs);

    // While a Pause lives, no fold runs (one in progress ends first): for a
    // fold the store's connection makes itself.
    class Pause {
    public:
        explicit Pause(LogFolder *folder);
        ~Pause();
        Pause(const Pause &) = delete;
        Pause &operator=(const Pause &) = delete;

    private:
        LogFolder *m_folder;
    };

private:
    static int onCommit(void *self, sqlite3 *connection, const char *database, int pages);
    void run();

    sqlite3 *m_db = nullptr;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_requested = false;
    bool m_folding = false;
    bool m_stopping = false;
    int m_holds = 0;
    int m_pauses = 0;
    std::thread m_thread;
};

} // namespace tandro
