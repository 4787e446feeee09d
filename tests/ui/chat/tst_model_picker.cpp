// Tests of the model picker: groups by provider, order by price, price badges, keyboard highlight.
#include "support/ChatDoubles.h"
#include "support/TestMain.h"
#include "ui/chat/AIServicePickerPopover.h"
#include "ui/common/Screenshot.h"

#include <QLineEdit>
#include <QTest>

using namespace tandro;
using namespace tandro::ui;

namespace model_picker_test {

namespace {

// The id is passed to the chat model helper twice, so the tests can recognise a model by its id
// alone. Without a price the multiplier stays unset, which is a different case from any number, as
// the sorting test shows.
AIService pickerModel(const QString &id, const QString &provider = QStringLiteral("Tandro"),
                      std::optional<double> price = std::nullopt, bool copilot = false)
{
    AIService model = test::chatModel(id, id, provider);
    model.pricingMultiplier = price;
    model.isCopilot = copilot;
    return model;
}

// Reduces models to their ids, so that one QCOMPARE checks both which models are there and their
// order, and a failure prints readable names.
QStringList idsOf(const QList<AIService> &models)
{
    QStringList ids;
    for (const AIService &m : models)
        ids.append(m.id);
    return ids;
}

// The picker over a list, search text, flag and selection the test owns.
struct PickerFixture {
    QList<AIService> all;
    QString search;
    bool presented = true;
    AIService selected;
    // Logs the setter calls of the presented and selected bindings in the order they happen.
    // Search text is stored but not logged, so typing leaves this list alone.
    QStringList writes;
    // Declared last so that it is destroyed first: its callbacks capture this and read the members
    // above. For the same reason a fixture must stay where it was constructed and not be moved.
    std::unique_ptr<AIServicePickerPopover> picker;

    explicit PickerFixture(QList<AIService> models, QString selectedId = {}) : all(std::move(models))
    {
        // The selection is built afresh from the id, with the default provider and no price, so
        // its other fields may differ from the entry of that id in the list.
        selected = selectedId.isEmpty() ? AIService{} : pickerModel(selectedId);
        picker = std::make_unique<AIServicePickerPopover>(
            ChatBinding<QString>{[this] { return search; }, [this](QString t) { search = t; }},
            ChatBinding<bool>{[this] { return presented; },
                              [this](bool v) {
                                  presented = v;
                                  writes.append(QStringLiteral("presented"));
                              }},
            ChatBinding<AIService>{[this] { return selected; },
                                   [this](AIService s) {
                                       selected = s;
                                       writes.append(QStringLiteral("selected ") + s.id);
                                   }},
            [this] {
                // Runs over the current list and search text at each call and keeps the order of
                // the list. A change to the list reaches the picker only when the picker asks
                // again.
                QList<AIService> matching;
                for (const AIService &m : all)
                    if (m.id.contains(search, Qt::CaseInsensitive))
                        matching.append(m);
                return matching;
            });
    }
};

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for its
// namesake. Tests that need a picker build their own fixture, so no selection or search text
// carries over.
class ModelPickerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void modelsAreGroupedByProviderInAFixedOrder()
    {
        // The input runs nearly opposite to the expected order, so keeping it would fail. The
        // copilot flag outranks the provider: the OpenAI model lands under GitHub Copilot.
        // Provider names match by exact case, so "openrouter" falls into the first group beside
        // "ours".
        const QList<AIService> models = {pickerModel("copilot", "OpenAI", std::nullopt, true),
                                          pickerModel("custom", "Custom"), pickerModel("router", "OpenRouter"),
                                          pickerModel("lower", "openrouter"), pickerModel("ours", "Tandro")};
        const auto sections = AIServicePickerPopover::sections(models);
        QStringList titles;
        for (const auto &s : sections)
            titles.append(s.title);
        QCOMPARE(titles, (QStringList{"", "OpenRouter", "Custom", "GitHub Copilot"}));
        QCOMPARE(idsOf(sections.first().models), (QStringList{"lower", "ours"}));
        // The flat order is the sections laid end to end.
        QCOMPARE(idsOf(AIServicePickerPopover::flatOrder(models)),
                 (QStringList{"lower", "ours", "router", "custom", "copilot"}));
    }

    void theUntitledGroupIsSortedByPriceStably()
    {
        // In the first group c (0.5) comes before a and e (both 2.0, in input order), then b and
        // d, which have no price and also keep their order. The OpenRouter models stay as given,
        // 3.0 before 1.0, since only the first group is sorted.
        const QList<AIService> models = {pickerModel("a", "X", 2.0), pickerModel("b", "X"), pickerModel("c", "X", 0.5),
                                         pickerModel("d", "X"), pickerModel("e", "X", 2.0),
                                         pickerModel("r1", "OpenRouter", 3.0), pickerModel("r2", "OpenRouter", 1.0)};
        QCOMPARE(idsOf(AIServicePickerPopover::flatOrder(models)),
                 (QStringList{"c", "a", "e", "b", "d", "r1", "r2"}));
    }

    void priceBadges_data()
    {
        QTest::addColumn<double>("multiplier");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QColor>("lightColor");
        // Labels drop a trailing zero, so 1.0 reads "1x". Both 1.5 and 2.0 are orange and 3.0 is
        // red; no row fixes where between 2 and 3 the colour changes.
        QTest::newRow("half") << 0.5 << "0.5x" << SystemColors::greenText.light;
        QTest::newRow("one") << 1.0 << "1x" << ComponentColors::tertiaryText.light;
        QTest::newRow("one and a half") << 1.5 << "1.5x" << SystemColors::orangeText.light;
        QTest::newRow("two") << 2.0 << "2x" << SystemColors::orangeText.light;
        QTest::newRow("three") << 3.0 << "3x" << SystemColors::redText.light;
    }
    void priceBadges()
    {
        QFETCH(double, multiplier);
        QFETCH(QString, label);
        QFETCH(QColor, lightColor);
        QCOMPARE(AIServicePickerPopover::priceLabel(multiplier), label);
        QCOMPARE(AIServicePickerPopover::priceColor(multiplier).light, lightColor);
    }

    void keysMoveTheHighlightWithinTheList()
    {
        PickerFixture f({pickerModel("a"), pickerModel("b"), pickerModel("c")});
        // Up on the first row counts as handled although the highlight cannot move.
        QVERIFY(f.picker->handleKey(Qt::Key_Up));
        QCOMPARE(f.picker->highlightedIndex(), 0);
        // Four presses on three rows: the highlight stops at index 2 instead of wrapping, and the
        // surplus presses still count as handled.
        for (int i = 0; i < 4; ++i)
            QVERIFY(f.picker->handleKey(Qt::Key_Down));
        QCOMPARE(f.picker->highlightedIndex(), 2);
        QVERIFY(!f.picker->handleKey(Qt::Key_Down, true)); // a held key's repeats go to the field
        QVERIFY(!f.picker->handleKey(Qt::Key_A));
        QVERIFY(f.picker->handleKey(Qt::Key_Return));
        // The selection must be written before the picker is dismissed, so whoever reacts to the
        // closing already sees the new model.
        QCOMPARE(f.writes, (QStringList{"selected c", "presented"}));
        QVERIFY(!f.presented);
    }

    void theHighlightStartsOnTheSelectedModelAndResetsOnTyping()
    {
        PickerFixture f({pickerModel("alpha"), pickerModel("beta"), pickerModel("gamma")}, QStringLiteral("beta"));
        f.picker->show();
        QCOMPARE(f.picker->highlightedIndex(), 1);
        QCOMPARE(f.picker->rows().at(1)->isSelectedRow(), true);
        // All three ids contain an "a", so no row is filtered out: the highlight goes from 1 to 0
        // because of the typing, not because the list shrank.
        QTest::keyClicks(f.picker->searchField(), QStringLiteral("a"));
        QCOMPARE(f.search, QStringLiteral("a"));
        QCOMPARE(f.picker->highlightedIndex(), 0);
        QVERIFY(f.picker->clearButton()->isVisibleTo(f.picker.get()));
        f.picker->clearButton()->click();
        QCOMPARE(f.search, QString());
        QVERIFY(!f.picker->clearButton()->isVisibleTo(f.picker.get()));
    }

    void aShrinkingListMovesTheHighlightToItsLastRow()
    {
        PickerFixture f({pickerModel("a"), pickerModel("b"), pickerModel("c")});
        f.picker->handleKey(Qt::Key_Down);
        f.picker->handleKey(Qt::Key_Down);
        f.all.removeLast();
        // The fixture's list is a plain member that notifies nobody, so the picker has to be told.
        // The highlight was at index 2, and with two rows left it is clamped to 1.
        f.picker->reloadModels();
        QCOMPARE(f.picker->highlightedIndex(), 1);
    }

    void noResultsLeavesKeysToTheFieldButEscapeCloses()
    {
        PickerFixture f({pickerModel("a")});
        QTest::keyClicks(f.picker->searchField(), QStringLiteral("zzz"));
        QVERIFY(f.picker->isShowingNoResults());
        // False hands the key back to the search field, and Return with nothing to pick must not
        // close the picker.
        for (const int key : {int(Qt::Key_Return), int(Qt::Key_Up), int(Qt::Key_Down)})
            QVERIFY(!f.picker->handleKey(key));
        QVERIFY(f.presented);
        // Sent to the field rather than to handleKey, so this also covers the way a real key press
        // reaches the picker.
        QTest::keyClick(f.picker->searchField(), Qt::Key_Escape);
        QVERIFY(!f.presented);
    }

    void theSectionScrolledUnderTheTopStaysPinned()
    {
        QList<AIService> models = {pickerModel("ours")};
        // The flag puts these twenty in a section of their own below "ours", long enough for its
        // title to scroll out at the top.
        for (int i = 0; i < 20; ++i)
            models.append(pickerModel(QStringLiteral("copilot-%1").arg(i), "OpenAI", std::nullopt, true));
        PickerFixture f(models);
        f.picker->show();
        QCOMPARE(f.picker->pinnedSectionTitle(), QString());
        for (int i = 0; i < 20; ++i)
            f.picker->handleKey(Qt::Key_Down); // the highlighted row is scrolled to the centre
        QCOMPARE(f.picker->pinnedSectionTitle(), QStringLiteral("GitHub Copilot"));
    }

    void theListLooksRight()
    {
        // The prices cover each badge colour, and the two models without a price show rows with no
        // multiplier.
        AIService recommended = pickerModel("Tandro Large", "Tandro", 1.0);
        recommended.isRecommended = true;
        recommended.description = QStringLiteral("Best for most work");
        AIService slow = pickerModel("Tandro Deep", "Tandro", 3.0);
        slow.hasLongWaits = true;
        PickerFixture f({recommended, slow, pickerModel("Tandro Mini", "Tandro", 0.5),
                         pickerModel("llama-3", "OpenRouter"), pickerModel("local", "Custom"),
                         pickerModel("gpt-4.1", "OpenAI", 1.5, true)},
                        QStringLiteral("Tandro Large"));
        f.picker->show();
        f.picker->handleKey(Qt::Key_Down);
        // Checks only that screenshots were produced; their look is not compared here.
        QVERIFY(!test::saveScreenshots(f.picker.get(), QStringLiteral("model-picker")).isEmpty());
    }

    void aClickOnARowPicksIt()
    {
        PickerFixture f({pickerModel("a"), pickerModel("b")});
        f.picker->show();
        QTest::mouseClick(f.picker->rows().at(1), Qt::LeftButton);
        // A click makes the same two writes in the same order as Return does.
        QCOMPARE(f.writes, (QStringList{"selected b", "presented"}));
    }
};

} // namespace model_picker_test

TANDRO_TEST_GUI_MAIN(model_picker_test::ModelPickerTest)
#include "tst_model_picker.moc"
