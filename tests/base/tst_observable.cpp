// Tests of observable properties: when an assignment announces a change.
#include "base/Observable.h"
#include "support/TestMain.h"

#include <QSignalSpy>

using namespace tandro;
using namespace Qt::StringLiterals;

namespace {

// Gives assignProperty() a small object with two properties, one under the default rule and one
// under NotifyRule::everyAssignment. Signal spies then count the announcements: the default rule
// stays silent and returns false when the value is unchanged, while the other signals and returns
// true even for an equal value.
class Holder : public QObject {
    Q_OBJECT
public:
    bool setName(QString v) { return assignProperty(this, m_name, std::move(v), &Holder::nameChanged); }
    bool setCount(int v)
    {
        return assignProperty(this, m_count, v, &Holder::countChanged, NotifyRule::everyAssignment);
    }
    QString m_name;
    int m_count = 0;

Q_SIGNALS:
    void nameChanged();
    void countChanged(int count);
};

} // namespace

class TestObservable : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rules()
    {
        Holder h;
        QSignalSpy names(&h, &Holder::nameChanged);
        QSignalSpy counts(&h, &Holder::countChanged);

        QVERIFY(h.setName(u"a"_s));
        QVERIFY(!h.setName(u"a"_s)); // unchanged: no signal
        QVERIFY(h.setName(u"b"_s));
        // Three assignments but two changes, as the repeated "a" is not announced.
        QCOMPARE(names.size(), 2);
        QCOMPARE(h.m_name, u"b"_s);

        QVERIFY(h.setCount(3));
        QVERIFY(h.setCount(3)); // every assignment notifies
        QCOMPARE(counts.size(), 2);
        // The signal also carries the value, so the second announcement must hold 3 as well.
        QCOMPARE(counts.at(1).at(0).toInt(), 3);
    }
};

TANDRO_TEST_MAIN(TestObservable)
#include "tst_observable.moc"
