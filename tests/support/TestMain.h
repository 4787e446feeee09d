#pragma once

// Test entry points. Before the application object exists, every XDG folder
// and HOME point into a fresh temporary directory, so no test touches the real
// home, preferences or keychain files.
//
//   TANDRO_TEST_MAIN(TestClass)      // QCoreApplication
//   TANDRO_TEST_GUI_MAIN(TestClass)  // QApplication (link Qt6::Widgets)

#include <QCoreApplication>
#include <QTest>

namespace tandro::test {

// Points HOME and the XDG folders into a new temporary directory that is
// removed at exit. Returns that directory.
QString isolateEnvironment();

} // namespace tandro::test

#define TANDRO_TEST_MAIN(TestObject)                                                                     \
    int main(int argc, char *argv[])                                                                     \
    {                                                                                                    \
        tandro::test::isolateEnvironment();                                                              \
        QCoreApplication app(argc, argv);                                                                \
        app.setApplicationName(QStringLiteral("TandroTests"));                                           \
        TestObject tc;                                                                                   \
        QTEST_SET_MAIN_SOURCE_PATH                                                                       \
        return QTest::qExec(&tc, argc, argv);                                                            \
    }

#define TANDRO_TEST_GUI_MAIN(TestObject)                                                                 \
    int main(int argc, char *argv[])                                                                     \
    {                                                                                                    \
        tandro::test::isolateEnvironment();                                                              \
        QApplication app(argc, argv);                                                                    \
        app.setApplicationName(QStringLiteral("TandroTests"));                                           \
        TestObject tc;                                                                                   \
        QTEST_SET_MAIN_SOURCE_PATH                                                                       \
        return QTest::qExec(&tc, argc, argv);                                                            \
    }
