// Tests of a letter with a great many combining marks: shown bounded and counted, copied whole.
#include "support/TestMain.h"
#include "apply/MarkdownCache.h"
#include "ui/chat/MarkdownTextView.h"
#include "ui/common/Screenshot.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>
#include <QTextDocument>

using namespace tandro;
using namespace tandro::ui;
using namespace Qt::StringLiterals;

// A letter carrying a great many combining marks is one cluster that no
// line break can cut: the answer's view shows a few of the marks and counts
// the rest, and what is copied is the answer as the model wrote it.
class MarkClustersTest : public QObject {
    Q_OBJECT

private slots:
    void init() { MarkdownCache::shared().clearCache(); }

    void aClusterIsShownBoundedAndCopiedWhole_data()
    {
        QTest::addColumn<qsizetype>("step");
        QTest::newRow("opened whole") << qsizetype(0);
        QTest::newRow("streamed") << qsizetype(7'919);
    }

    void aClusterIsShownBoundedAndCopiedWhole()
    {
        QFETCH(qsizetype, step);
        const QString answer =
            u"Before **it** "_s + u"Z"_s + QString(500'000, QChar(0x0300)) + u" after, and *é* stays"_s;
        MarkdownTextView view;
        view.resize(420, 100);
        view.show();
        if (step > 0) {
            for (qsizetype n = step; n < answer.size(); n += step)
                view.setMarkdown(answer.first(n));
        }
        view.setMarkdown(answer);
        while (view.isOpening())
            QCoreApplication::processEvents();
        QCOMPARE(view.shownText(),
                 u"Before it Z"_s + QString(32, QChar(0x0300)) + u"⟨+499,968 marks⟩ after, and é stays"_s);
        QGuiApplication::clipboard()->clear();
        view.selectAll();
        view.copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), u"Before it Z"_s + QString(500'000, QChar(0x0300)) +
                                                          u" after, and é stays"_s);
        // Part of the label selected brings its marks along, once.
        QTextCursor cursor(view.document());
        const int label = static_cast<int>(view.shownText().indexOf(u"⟨+"_s));
        cursor.setPosition(view.documentPosition(label - 1));
        cursor.setPosition(view.documentPosition(label + 3), QTextCursor::KeepAnchor);
        view.setTextCursor(cursor);
        view.copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString(499'969, QChar(0x0300)));
        // The view's text is the model's: the source is not touched.
        QCOMPARE(view.markdown(), answer);
    }

    // A short answer with a bounded cluster, as it looks.
    void aBoundedClusterLooksCounted()
    {
        MarkdownTextView view;
        view.resize(360, 80);
        view.setMarkdown(u"Zalgo: Z"_s + QString(2'000, QChar(0x0336)) + QString(2'000, QChar(0x0301)) +
                         u" and **a** line that goes on after it."_s);
        view.show();
        QVERIFY(view.shownText().contains(u"⟨+3,968 marks⟩"_s));
        QVERIFY(!test::saveScreenshots(&view, u"bounded-mark-cluster"_s).isEmpty());
    }
};

TANDRO_TEST_GUI_MAIN(MarkClustersTest)
#include "tst_mark_clusters.moc"
