// Tests of the provider logos: marks fitting their square, even-odd holes, placement, colours, screenshots.
#include "Screenshot.h"
#include "support/TestMain.h"
#include "ui/common/ProviderLogo.h"
#include "ui/common/Toolkit.h"

#include <QApplication>
#include <QPainter>

namespace provider_logo_test {

using namespace tandro;
using namespace tandro::ui;

namespace {

QImage renderLogo(AIProvider provider, QSize canvas)
{
    QImage image(canvas, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    ProviderLogo::paintMark(painter, provider, QRectF(QPointF(), QSizeF(canvas)));
    painter.end();
    return image;
}

} // namespace

class ProviderLogoTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { Theme::instance().setPreference(AppearancePreference::system); }

    // Every vector mark fills part of its square, stays inside it, and its
    // even-odd holes are really cut.
    void marksFitTheirSquare_data()
    {
        QTest::addColumn<AIProvider>("provider");
        QTest::addColumn<qreal>("side");
        for (const AIProvider provider : {AIProvider::openAI, AIProvider::anthropic, AIProvider::gemini,
                                          AIProvider::openRouter})
            for (const qreal side : {18.0, 64.0})
                QTest::addRow("%s@%g", qPrintable(rawValue(provider)), side) << provider << side;
    }
    void marksFitTheirSquare()
    {
        QFETCH(AIProvider, provider);
        QFETCH(qreal, side);
        const QPainterPath path = ProviderLogo::markPath(provider, QSizeF(side, side));
        QVERIFY(!path.isEmpty());
        const QRectF bounds = path.boundingRect();
        QVERIFY2(QRectF(-0.01, -0.01, side + 0.02, side + 0.02).contains(bounds), qPrintable(rawValue(provider)));
        QVERIFY(bounds.width() > side * 0.8 || bounds.height() > side * 0.8);
        // Built once per size: the second call gives the same outline.
        QCOMPARE(ProviderLogo::markPath(provider, QSizeF(side, side)), path);
    }

    void holesAreCutByTheEvenOddRule()
    {
        // The hexagon ring is hollow between its rim and its dot.
        const QPainterPath openAI = ProviderLogo::markPath(AIProvider::openAI, QSizeF(16, 16));
        QVERIFY(openAI.contains(QPointF(8, 2)));
        QVERIFY(!openAI.contains(QPointF(8, 5)));
        QVERIFY(openAI.contains(QPointF(8, 8)));
        // The outer triangle has a hole with a smaller triangle inside it.
        const QPainterPath triangles = ProviderLogo::markPath(AIProvider::anthropic, QSizeF(16, 16));
        QVERIFY(triangles.contains(QPointF(8, 3.5)));
        QVERIFY(!triangles.contains(QPointF(8, 7.5)));
        QVERIFY(triangles.contains(QPointF(8, 10.5)));
    }

    // Path data marks are centred in a wide canvas; point-by-point marks stay
    // at the left edge.
    void placementInAWideCanvas_data()
    {
        QTest::addColumn<AIProvider>("provider");
        QTest::addColumn<bool>("centred");
        QTest::newRow("openAI") << AIProvider::openAI << true;
        QTest::newRow("openRouter") << AIProvider::openRouter << true;
        QTest::newRow("anthropic") << AIProvider::anthropic << false;
        QTest::newRow("gemini") << AIProvider::gemini << false;
    }
    void placementInAWideCanvas()
    {
        QFETCH(AIProvider, provider);
        QFETCH(bool, centred);
        const QRectF bounds = ProviderLogo::markPath(provider, QSizeF(100, 20)).boundingRect();
        QVERIFY(bounds.right() <= 60 + 0.01);
        if (centred)
            QVERIFY2(qAbs(bounds.center().x() - 50) < 1, qPrintable(QString::number(bounds.center().x())));
        else
            QVERIFY(bounds.left() < 2); // not centred (that would be near 40)
    }

    void colours()
    {
        // The ring mark is drawn in the text colour, so it reads on light backgrounds.
        Theme::instance().setPreference(AppearancePreference::dark);
        QCOMPARE(renderLogo(AIProvider::openAI, QSize(64, 64)).pixelColor(32, 6), QColor(Qt::white));
        Theme::instance().setPreference(AppearancePreference::light);
        QCOMPARE(renderLogo(AIProvider::openAI, QSize(64, 64)).pixelColor(32, 6), QColor(0x1A, 0x1A, 0x2E));
        QCOMPARE(renderLogo(AIProvider::anthropic, QSize(64, 64)).pixelColor(32, 14), QColor(0xD4, 0xA2, 0x7F));
        QCOMPARE(renderLogo(AIProvider::openRouter, QSize(64, 64)).pixelColor(32, 8), QColor(0x63, 0x66, 0xF1));
        // The gradient runs over the whole canvas height: blue on top, violet below.
        const QImage star = renderLogo(AIProvider::gemini, QSize(65, 65));
        const QColor top = star.pixelColor(32, 4);
        const QColor bottom = star.pixelColor(32, 60);
        QVERIFY(top.blue() > 240 && top.red() < 100);
        QVERIFY(bottom.red() > 160);
    }

    void customShowsTheSymbolWithoutACanvas()
    {
        QVERIFY(!ProviderLogo::hasVectorMark(AIProvider::custom));
        QVERIFY(ProviderLogo::markPath(AIProvider::custom, QSizeF(20, 20)).isEmpty());
        const QImage image = renderLogo(AIProvider::custom, QSize(20, 20));
        int inked = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                inked += qAlpha(image.pixel(x, y)) > 0;
        QVERIFY(inked > 20);
    }

    void screenshotsAt18And64()
    {
        QWidget page;
        auto *column = vstack(16, padding(16));
        for (const qreal side : {18.0, 64.0}) {
            auto *row = hstack(16);
            for (const AIProvider provider : allAIProviders)
                row->addWidget(new ProviderLogo(provider, side));
            row->addStretch();
            column->addLayout(row);
        }
        page.setLayout(column);
        page.resize(page.sizeHint());
        QCOMPARE(test::saveScreenshots(&page, u"provider_logos"_qs).size(), test::screenshotsPerView());
    }
};

} // namespace provider_logo_test

TANDRO_TEST_GUI_MAIN(provider_logo_test::ProviderLogoTest)
#include "tst_provider_logo.moc"
