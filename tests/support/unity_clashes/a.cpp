// The first file of the unity-clash check's batch: its at() is the one a later file's call picks.
// Two helpers of one name in this file overload each other on purpose.
namespace {
int at(int minute) { return minute * 60; }
int scaled(int value) { return value * 2; }
int scaled(double value) { return static_cast<int>(value * 2); }
} // namespace

int fromFirstFile() { return at(1) + scaled(1) + scaled(1.5); }
