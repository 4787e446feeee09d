// A scroll area as a screen reader reads it: its viewport and the scroll
// bars that show, and no child past those it has once a scroll bar hid
// between the reader's count of the children and its question for one.
#include "support/TestMain.h"
#include "ui/common/Accessible.h"

#include <QAccessible>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace scroll_area_accessible_test {

using namespace tandro::ui;

class ScrollAreaAccessibleTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { installAccessibility(); }

    void aScrollBarThatHidIsNoLongerAChild()
    {
        QScrollArea area;
        area.resize(200, 200);
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto *content = new QWidget;
        content->resize(100, 1000);
        area.setWidget(content);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QTRY_VERIFY(area.verticalScrollBar()->isVisible());
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(&area);
        QVERIFY(face);
        QCOMPARE(face->childCount(), 2);
        QCOMPARE(face->child(0)->object(), area.viewport());
        QCOMPARE(face->child(1)->object(), area.verticalScrollBar()->parentWidget());
        QCOMPARE(face->indexOfChild(face->child(1)), 1);

        // The content shrinks and the scroll bar hides: the child the
        // reader counted is gone, and asking for it gives nothing.
        content->resize(100, 50);
        QTRY_VERIFY(!area.verticalScrollBar()->isVisible());
        QCOMPARE(face->childCount(), 1);
        for (const int index : {1, 2, 5, -1})
            QCOMPARE(face->child(index), nullptr);
        QCOMPARE(face->child(0)->object(), area.viewport());
    }
};

} // namespace scroll_area_accessible_test

TANDRO_TEST_GUI_MAIN(scroll_area_accessible_test::ScrollAreaAccessibleTest)
#include "tst_scroll_area_accessible.moc"
