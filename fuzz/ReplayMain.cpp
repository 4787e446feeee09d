// Runs fuzz targets over their stored corpora once, without libFuzzer: the
// test build's check that every input the fuzzers kept still passes.
//
//   fuzz_replay                       lists the targets
//   fuzz_replay <target> <folder>…    runs the target on every file of the folders
#include "FuzzTarget.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <cstdio>
#include <map>
#include <string>

namespace tandro::fuzz {

namespace {

std::map<std::string, TargetFunction> &replayTargets()
{
    static std::map<std::string, TargetFunction> targets;
    return targets;
}

} // namespace

bool registerTarget(const char *name, TargetFunction function)
{
    replayTargets().emplace(name, function);
    return true;
}

} // namespace tandro::fuzz

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const auto &targets = tandro::fuzz::replayTargets();
    if (argc < 3) {
        for (const auto &[name, function] : targets)
            std::printf("%s\n", name.c_str());
        return argc == 1 ? 0 : 2;
    }
    const auto target = targets.find(argv[1]);
    if (target == targets.end()) {
        std::fprintf(stderr, "fuzz_replay: no target named %s\n", argv[1]);
        return 2;
    }
    int inputs = 0;
    for (int i = 2; i < argc; ++i) {
        const QString folder = QString::fromLocal8Bit(argv[i]);
        if (!QDir(folder).exists()) {
            std::fprintf(stderr, "fuzz_replay: no corpus folder %s\n", argv[i]);
            return 2;
        }
        QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "fuzz_replay: cannot read %s\n", qPrintable(file.fileName()));
                return 2;
            }
            const QByteArray bytes = file.readAll();
            // The input's name first: a failed property aborts with it on screen.
            std::fprintf(stderr, "%s\n", qPrintable(file.fileName()));
            target->second(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()));
            ++inputs;
        }
    }
    if (inputs == 0) {
        std::fprintf(stderr, "fuzz_replay: the corpus of %s is empty\n", argv[1]);
        return 1;
    }
    std::printf("fuzz_replay %s: %d inputs passed\n", argv[1], inputs);
    return 0;
}
