// Test entry points: one program per folder, each test file registered under its area, in a fresh home.
#pragma once

// Test entry points. The tests of one folder are linked into one program
// (test_<module>); each tst_<area>.cpp registers its entry under <area>, and
// `test_<module> <area> [QtTest options]` runs it. Before the application
// object exists, every XDG folder and HOME point into a fresh temporary
// directory, so no test touches the real home, preferences or keychain files.
//
//   TANDRO_TEST_MAIN(TestClass)      // QCoreApplication
//   TANDRO_TEST_GUI_MAIN(TestClass)  // QApplication (link Qt6::Widgets), with
//                                    // the first test font (TestFonts.h)
//   TANDRO_TEST_ENTRY(function)      // int function(int argc, char *argv[]),
//                                    // for a test that builds its own application

#include "support/TestFonts.h"

#include <QCoreApplication>
#include <QTest>

namespace tandro::test {

// Points HOME and the XDG folders into a new temporary directory that is
// removed at exit (kept, under $TANDRO_TEST_ROOT, when that is set), and the
// session bus at the test run's private one, or at a bus and keyring of the
// program's own (TestMain.cpp): never at the desktop's. Returns that directory.
QString isolateEnvironment();

using TestEntry = int (*)(int argc, char *argv[]);

// Records the entry of the test file `file` (its __FILE__) under the file's
// name without "tst_" and ".cpp". Defined by the folder's test program.
bool registerTest(const char *file, TestEntry entry);

// After the test functions: lets work they stopped finish, and fails the
// program (naming the tasks) when spawned work is still in flight, since a
// test must end only after the work it started has ended.
int finishTest(int status);

} // namespace tandro::test

#define TANDRO_TEST_CONCAT_(a, b) a##b
#define TANDRO_TEST_CONCAT(a, b) TANDRO_TEST_CONCAT_(a, b)

// One registration per test file; the counter keeps the names apart when
// several test files are compiled as one unit.
#define TANDRO_TEST_ENTRY(...)                                                                           \
    namespace {                                                                                          \
    [[maybe_unused]] const bool TANDRO_TEST_CONCAT(tandroTestRegistered, __COUNTER__) =                  \
        tandro::test::registerTest(__FILE__, __VA_ARGS__);                                               \
    }

#define TANDRO_TEST_MAIN_WITH_(Application, TestObject, ...)                                             \
    TANDRO_TEST_ENTRY([](int argc, char *argv[]) -> int {                                                \
        tandro::test::isolateEnvironment();                                                              \
        Application app(argc, argv);                                                                     \
        app.setApplicationName(QStringLiteral("TandroTests"));                                           \
        __VA_ARGS__;                                                                                     \
        int status = 0;                                                                                  \
        {                                                                                                \
            TestObject tc;                                                                               \
            QTEST_SET_MAIN_SOURCE_PATH                                                                   \
            status = QTest::qExec(&tc, argc, argv);                                                      \
        }                                                                                                \
        return tandro::test::finishTest(status);                                                         \
    })

#define TANDRO_TEST_MAIN(TestObject) TANDRO_TEST_MAIN_WITH_(QCoreApplication, TestObject, )
// A widget test runs with the first of the test fonts (support/TestFonts.h),
// not the machine's default.
#define TANDRO_TEST_GUI_MAIN(TestObject)                                                                 \
    TANDRO_TEST_MAIN_WITH_(QApplication, TestObject, tandro::test::useTestFont())
