// The second file of the unity-clash check's batch: its own at(), which a call of at(0) misses there.
// Its own at() takes milliseconds; in a batch after a.cpp, at(0) picks
// a.cpp's at(int) instead. Its other call keeps it defined in the batch's
// object: a helper no call reaches is dropped by clang, and the build's
// -Wall -Werror reports it as unused (check.cmake proves both).
namespace {
long long at(long long ms) { return ms; }
} // namespace

long long fromSecondFile() { return at(0); }
long long fromSecondFileInMs() { return at(1000LL); }
