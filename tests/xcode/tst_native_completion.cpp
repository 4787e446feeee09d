// Tests of finding the editor's own completion list, publishing its changes, and clearing it at quit.
#include "FakeXcode.h"
#include "NativeCompletionFixtures.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "xcode/XcodeObserver.h"

#include <QtTest>

namespace native_completion_test {

using namespace tandro;
using namespace tandro::test;

namespace {

const char *const kListOpen =
    R"({"AXWindows": [{"attributes": {"AXRole": "AXMenu", "AXFrame": {"x": 10, "y": 20, "width": 300, "height": 200}}}]})";
// Differs from the open list only in x, 11 instead of 10, so going from one to the other must
// change the frame and nothing else.
const char *const kListMoved =
    R"({"AXWindows": [{"attributes": {"AXRole": "AXMenu", "AXFrame": {"x": 11, "y": 20, "width": 300, "height": 200}}}]})";
const char *const kNoList = R"({"AXWindows": []})";

// Both feeds write into the one list `published`, so tests can check the order between them as
// well as their values. The member order matters: the observer needs the three fakes above it, and
// the subscriptions need the observer and the list.
struct NativeCompletionRig {
    VirtualClock clock;
    FakeAccessibility accessibility;
    FakeWorkspace workspace;
    XcodeObserver observer{accessibility, workspace, clock};
    QStringList published;
    Subscription visibility = observer.feeds().isNativeAutocompleteVisible.subscribe(
        [this](bool v) { published.append(v ? "visible" : "hidden"); });
    Subscription frames = observer.feeds().nativeAutocompleteFrame.subscribe([this](const std::optional<QRectF> &f) {
        published.append(f ? QString("frame %1,%2").arg(f->x()).arg(f->y()) : QString("no frame"));
    });

    // The constants hold only the application's attributes, so they are wrapped in the object
    // shape that `FakeElement::fromJson` reads.
    static std::shared_ptr<FakeElement> application(const char *tree)
    {
        return FakeElement::fromJson(QJsonObject{{"attributes", QJsonDocument::fromJson(tree).object()}});
    }
    // The tree and the running editor must be in place before `startObserving`, which looks for an
    // editor that already runs.
    void connect(const char *tree)
    {
        accessibility.application = application(tree);
        workspace.running = {FakeWorkspace::xcode()};
        observer.startObserving();
    }
    // Swaps the whole application element without reconnecting; the next refresh has to fetch the
    // element afresh to see the new tree.
    void show(const char *tree) { accessibility.application = application(tree); }
};

} // namespace

// The first test runs the detection alone over a table of element trees, and the others drive
// `refreshNativeAutocompleteState`, which compares what it finds with the last known state and
// publishes the difference. They clear `published` between steps, so each comparison covers the
// steps since then only.
class NativeCompletionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rulesFindTheList_data()
    {
        QTest::addColumn<int>("index");
        int count = 0;
        const NativeCompletionCase *cases = nativeCompletionCases(&count);
        for (int i = 0; i < count; ++i)
            QTest::newRow(cases[i].name) << i;
    }

    void rulesFindTheList()
    {
        QFETCH(int, index);
        int count = 0;
        const NativeCompletionCase &c = nativeCompletionCases(&count)[index];
        NativeCompletionRig rig;
        rig.connect(c.tree);
        const XcodeObserver::NativeAutocompleteDetection found = rig.observer.detectNativeAutocomplete(42);
        QCOMPARE(found.visible, c.visible);
        // Visibility and frame are compared separately, so a case can expect a list that is found
        // without a usable frame.
        QCOMPARE(found.frame.has_value(), c.hasFrame);
        if (c.hasFrame)
            QCOMPARE(*found.frame, QRectF(c.x, c.y, c.width, c.height));
    }

    void refreshPublishesOnlyChanges()
    {
        NativeCompletionRig rig;
        rig.connect(kNoList);
        rig.observer.refreshNativeAutocompleteState();
        QCOMPARE(rig.published, QStringList{}); // nothing found, already hidden

        rig.show(kListOpen);
        rig.observer.refreshNativeAutocompleteState();
        // Visibility is announced before the frame, and a subscriber may rely on that order;
        // hiding keeps it too.
        QCOMPARE(rig.published, (QStringList{"visible", "frame 10,20"}));
        QVERIFY(rig.observer.isNativeAutocompleteVisible());

        rig.published.clear();
        rig.observer.refreshNativeAutocompleteState();
        QCOMPARE(rig.published, QStringList{}); // same list, same place

        rig.show(kListMoved);
        rig.observer.refreshNativeAutocompleteState();
        QCOMPARE(rig.published, QStringList{"frame 11,20"}); // moved by one point: the frame alone

        rig.published.clear();
        rig.show(kNoList);
        rig.observer.refreshNativeAutocompleteState();
        QCOMPARE(rig.published, (QStringList{"hidden", "no frame"}));
    }

    void theEditorQuittingClearsAShownList()
    {
        NativeCompletionRig rig;
        // Needed before the quit below, as it is what lets the observer hear of applications
        // ending.
        rig.observer.setupWorkspaceObservers();
        rig.connect(kListOpen);
        rig.observer.refreshNativeAutocompleteState();
        rig.published.clear();
        rig.workspace.terminate(FakeWorkspace::xcode());
        // The accessibility tree still contains the list, so the clearing must come from the
        // editor having quit and not from an empty tree. Whether the quit or this refresh
        // publishes it is left open.
        rig.observer.refreshNativeAutocompleteState();
        QCOMPARE(rig.published, (QStringList{"hidden", "no frame"}));
        rig.published.clear();
        // The state was cleared along with the announcement, so a further refresh has nothing to
        // report.
        rig.observer.refreshNativeAutocompleteState();
        QCOMPARE(rig.published, QStringList{});
    }
};

} // namespace native_completion_test

TANDRO_TEST_MAIN(native_completion_test::NativeCompletionTest)
#include "tst_native_completion.moc"
