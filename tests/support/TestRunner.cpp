// The main function of every folder's test program: runs the test file named
// by the first argument and passes the remaining arguments to QtTest.

#include "support/TestMain.h"

#include "base/LoadableModule.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tandro::test {

namespace {

struct RegisteredTest {
    std::string name;
    TestEntry entry;
};

std::vector<RegisteredTest> &registeredTests()
{
    static std::vector<RegisteredTest> tests;
    return tests;
}

std::string testName(const char *file)
{
    std::string name(file);
    if (const auto slash = name.find_last_of("/\\"); slash != std::string::npos)
        name.erase(0, slash + 1);
    if (name.starts_with("tst_"))
        name.erase(0, 4);
    if (const auto dot = name.rfind('.'); dot != std::string::npos)
        name.erase(dot);
    return name;
}

} // namespace

bool registerTest(const char *file, TestEntry entry)
{
    std::string name = testName(file);
    for (const RegisteredTest &test : registeredTests()) {
        if (test.name == name) {
            std::fprintf(stderr, "two test files register the name %s\n", name.c_str());
            std::abort();
        }
    }
    registeredTests().push_back({std::move(name), entry});
    return true;
}

} // namespace tandro::test

int main(int argc, char *argv[])
{
    // The modules the application loads on first use lie beside its binary.
    tandro::loadable::setExtraSearchFolders({QStringLiteral(TANDRO_LOADABLE_DIR)});
    const auto &tests = tandro::test::registeredTests();
    if (argc >= 2) {
        for (const auto &test : tests) {
            if (test.name != argv[1])
                continue;
            // The test sees the program name followed by its own arguments.
            std::vector<char *> args{argv[0]};
            args.insert(args.end(), argv + 2, argv + argc);
            args.push_back(nullptr);
            return test.entry(argc - 1, args.data());
        }
        std::fprintf(stderr, "no test named %s\n", argv[1]);
    }
    std::fprintf(stderr, "usage: %s <test> [QtTest options]\ntests:", argc > 0 ? argv[0] : "test");
    for (const auto &test : tests)
        std::fprintf(stderr, " %s", test.name.c_str());
    std::fputc('\n', stderr);
    return 2;
}
