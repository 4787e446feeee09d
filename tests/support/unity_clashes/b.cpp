// Its own at() takes milliseconds; in a batch after a.cpp, at(0) picks
// a.cpp's at(int) instead.
namespace {
long long at(long long ms) { return ms; }
} // namespace

long long fromSecondFile() { return at(0); }
