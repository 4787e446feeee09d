// The fuzz targets' shared frame: the target macro, the input reader and the check that fails a run.
#pragma once

// One fuzz target per parser that reads outside bytes. A target file writes
//
//   TANDRO_FUZZ_TARGET(sse_framer)
//   {
//       fuzz::Input in(data, size);
//       …
//       FUZZ_CHECK(a == b, "two splits give the same events");
//   }
//
// In the fuzzing build (clang, libFuzzer) the body is the program's
// LLVMFuzzerTestOneInput; in the test build (g++) it is registered by name in
// the replay program, which runs it over every file of the target's corpus.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace tandro::fuzz {

using TargetFunction = void (*)(const std::uint8_t *data, std::size_t size);

// The replay program's table of targets (empty in the fuzzing build).
bool registerTarget(const char *name, TargetFunction function);

// A failed property: the message and the target name on standard error, then
// abort(), which both libFuzzer and the replay report as a crash with the input.
[[noreturn]] inline void fail(const char *file, int line, const char *condition, const char *message)
{
    std::fprintf(stderr, "%s:%d: fuzz property failed: %s (%s)\n", file, line, message, condition);
    std::abort();
}

// Reads a fuzz input from the front (control bytes) while the rest stays the
// payload; running out of bytes gives zeros, never a failure.
class Input {
public:
    Input(const std::uint8_t *data, std::size_t size)
        : m_data(reinterpret_cast<const char *>(data)), m_size(static_cast<qsizetype>(size))
    {
    }

    std::uint8_t byte()
    {
        if (m_at >= m_size)
            return 0;
        return static_cast<std::uint8_t>(m_data[m_at++]);
    }

    // Everything not taken yet.
    QByteArrayView rest() const { return QByteArrayView(m_data + m_at, m_size - m_at); }

private:
    const char *m_data;
    qsizetype m_size;
    qsizetype m_at = 0;
};

// Cut points for splitting `length` bytes into reads, taken from the seed:
// every piece is 1 to 64 bytes long; a seed of zeros gives one byte a piece.
inline std::vector<qsizetype> splitPoints(qsizetype length, QByteArrayView seed)
{
    std::vector<qsizetype> cuts;
    qsizetype at = 0;
    qsizetype i = 0;
    while (at < length) {
        const auto step = seed.isEmpty() ? 1 : 1 + static_cast<unsigned char>(seed[i++ % seed.size()]) % 64;
        at = std::min(length, at + step);
        cuts.push_back(at);
    }
    return cuts;
}

// The bytes cut into the pieces splitPoints gives.
inline std::vector<QByteArrayView> split(QByteArrayView bytes, QByteArrayView seed)
{
    std::vector<QByteArrayView> pieces;
    qsizetype from = 0;
    for (qsizetype cut : splitPoints(bytes.size(), seed)) {
        pieces.push_back(bytes.sliced(from, cut - from));
        from = cut;
    }
    return pieces;
}

// A short seed for split(): up to 8 control bytes from the front of the input.
inline QByteArray splitSeed(Input &in)
{
    QByteArray seed;
    const int length = in.byte() % 9;
    for (int i = 0; i < length; ++i)
        seed.append(static_cast<char>(in.byte()));
    return seed;
}

} // namespace tandro::fuzz

#define FUZZ_CHECK(condition, message)                                                                                 \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            ::tandro::fuzz::fail(__FILE__, __LINE__, #condition, message);                                             \
    } while (false)

#ifdef TANDRO_LIBFUZZER
#define TANDRO_FUZZ_TARGET(name)                                                                                       \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);                                 \
    static void fuzzTargetBody_##name(const std::uint8_t *data, std::size_t size);                                     \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)                                  \
    {                                                                                                                  \
        fuzzTargetBody_##name(data, size);                                                                             \
        return 0;                                                                                                      \
    }                                                                                                                  \
    static void fuzzTargetBody_##name(const std::uint8_t *data, std::size_t size)
#else
#define TANDRO_FUZZ_TARGET(name)                                                                                       \
    static void fuzzTargetBody_##name(const std::uint8_t *data, std::size_t size);                                     \
    [[maybe_unused]] static const bool fuzzTargetRegistered_##name =                                                   \
        ::tandro::fuzz::registerTarget(#name, &fuzzTargetBody_##name);                                                 \
    static void fuzzTargetBody_##name(const std::uint8_t *data, std::size_t size)
#endif
