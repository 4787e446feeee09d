// Names that do not fit: a label or a pill cut with "…" inside its row (its
// whole text the tooltip and what assistive technology reads), and a row
// that, short of room, takes it from the names first, then from the marks
// that may vanish, and from the other items last.
#include "support/TestMain.h"
#include "ui/common/Accessible.h"
#include "ui/common/ChatPillButton.h"
#include "ui/common/NameRow.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Toolkit.h"

#include <QHelpEvent>
#include <QTest>
#include <QToolTip>

namespace name_row_test {

using namespace tandro;
using namespace tandro::ui;

namespace {

// A widget of a given natural and least width.
class Sized final : public QWidget {
public:
    Sized(int natural, int least) : m_natural(natural), m_least(least)
    {
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {m_natural, 20}; }
    QSize minimumSizeHint() const override { return {m_least, 20}; }

private:
    int m_natural;
    int m_least;
};

} // namespace

class NameRowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { installAccessibility(); }

    // A label that does not wrap asks an ellipsis' width at least; cut, it
    // shows its whole text as its tooltip (never over one its owner set),
    // and reads whole; wrapped inside a layout narrower than its text it
    // no longer widens its window.
    void labelsAreCutInsideTheirRow()
    {
        const QString name = QString(200, u'x') + QStringLiteral("店铺🚀");
        QWidget window;
        auto *row = hstack(8);
        auto *label = new TextLabel(name);
        label->setWordWrap(false);
        auto *owned = new TextLabel(name);
        owned->setWordWrap(false);
        owned->setToolTip(QStringLiteral("The project"));
        auto *button = new QWidget;
        button->setFixedSize(28, 28);
        row->addWidget(label);
        row->addWidget(owned);
        row->addWidget(button);
        window.setLayout(row);
        QVERIFY(label->minimumSizeHint().width() < 20);
        QVERIFY(window.minimumSizeHint().width() < 100);
        window.resize(300, 40);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(label->isElided());
        QCOMPARE(label->toolTip(), name);
        QCOMPARE(owned->toolTip(), QStringLiteral("The project"));
        QVERIFY(QRect(QPoint(), window.size()).contains(button->geometry()));
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(label);
        QVERIFY(face);
        QCOMPARE(face->text(QAccessible::Name), name);

        // Room again: whole, and the tooltip it gave itself goes.
        label->setText(QStringLiteral("Shop"));
        owned->hide();
        QTRY_VERIFY(!label->isElided());
        QVERIFY(label->toolTip().isEmpty());
    }

    // A pill narrower than its title draws it cut and shows it whole as
    // its tooltip; its minimum keeps the symbols.
    void pillTitlesAreCutInsideTheirRow()
    {
        const QString model = QStringLiteral("accounts/fireworks/models/llama-v3p1-405b-instruct-long-context");
        QWidget window;
        auto *row = hstack(8);
        auto *pill = new ChatPillButton(QStringLiteral("bolt.fill"), model);
        pill->setTrailingSymbol(QStringLiteral("chevron.up"));
        row->addWidget(pill);
        window.setLayout(row);
        QVERIFY(pill->minimumSizeHint().width() < pill->sizeHint().width() / 3);
        window.resize(160, 40);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(pill->width() <= 160);
        QVERIFY(pill->isTitleElided());
        QCOMPARE(pill->toolTip(), model);
        QCOMPARE(accessibleControlName(pill), model);
        window.resize(pill->sizeHint().width() + 20, 40);
        QTRY_VERIFY(!pill->isTitleElided());
        QVERIFY(pill->toolTip().isEmpty());
    }

    // Short of room a row takes it from its names first, down to a few words,
    // then from the marks, which leave when cut to nothing, then from the
    // names to their least, and from the other items last.
    void rowsGiveWayNameFirst_data()
    {
        QTest::addColumn<int>("room");
        QTest::addColumn<QList<int>>("widths"); // name, mark, word, button
        const int readable = scaledLength(NameRow::readableNameWidth);
        // Natural: name 400, mark 100, word 80, button 28; gaps 3 × 10.
        const int natural = 400 + 100 + 80 + 28 + 30;
        QTest::newRow("room for all") << natural << QList<int>{400, 100, 80, 28};
        QTest::newRow("the name gives way") << natural - 200 << QList<int>{200, 100, 80, 28};
        QTest::newRow("then the mark") << 10 + readable + 40 + 80 + 28 + 30
                                       << QList<int>{10 + readable, 40, 80, 28};
        QTest::newRow("the mark leaves") << 10 + readable + 80 + 28 + 20 << QList<int>{10 + readable, 0, 80, 28};
        QTest::newRow("then the name to its least") << 10 + 80 + 28 + 20 << QList<int>{10, 0, 80, 28};
        QTest::newRow("the other words last") << 10 + 40 + 28 + 20 << QList<int>{10, 0, 40, 28};
    }

    void rowsGiveWayNameFirst()
    {
        QFETCH(int, room);
        QFETCH(QList<int>, widths);
        QWidget holder;
        auto *row = new NameRow(10);
        auto *name = new Sized(400, 10);
        auto *mark = new Sized(100, 20);
        auto *word = new Sized(80, 20);
        auto *button = new Sized(28, 28);
        row->addWidget(name);
        row->givesWayFirst(name);
        row->addWidget(mark);
        row->mayVanish(mark);
        row->addWidget(word);
        row->addStretch(1);
        row->addWidget(button);
        holder.setLayout(row);
        // The mark that may vanish asks no room of the row's minimum.
        QCOMPARE(row->minimumSize().width(), 10 + 20 + 28 + 20);
        row->setGeometry(QRect(0, 0, room, 30));
        QCOMPARE((QList<int>{name->width(), mark->width(), word->width(), button->width()}), widths);
        // In order, none over the next, the button inside the room.
        QVERIFY(name->geometry().right() < word->x());
        QVERIFY(button->geometry().right() < std::max(room, 10 + 20 + 28 + 20));
    }
};

} // namespace name_row_test

TANDRO_TEST_GUI_MAIN(name_row_test::NameRowTest)
#include "tst_name_row.moc"
