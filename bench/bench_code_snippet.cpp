// A code snippet of 20,000 lines: opening it (build, measure at a width, paint
// the first screen) and scrolling it (paint one screen at another offset).
// Only the rows in view are laid out, coloured and painted, so both stay far
// below a frame's time however long the file is.
// Goal: opening at most 1.5 times a bare QPlainTextEdit given the same text
// at the same size and painted the same way, in the same run: the counter
// `ratio` (ours / bare; `bare_ms` is the bare editor's time).
#include "ui/common/CodeSnippetView.h"
#include "ui/common/SourceTokenizer.h"
#include "ui/common/Theme.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPlainTextEdit>
#include <QRandomGenerator>

using namespace tandro;
using namespace tandro::ui;

namespace {

constexpr int kLines = 20000;
constexpr int kWidth = 800;
constexpr int kScreen = 600;

const QString &sourceText()
{
    static const QString text = [] {
        static const char *const shapes[] = {
            "import SwiftUI",
            "struct Row%1: View {",
            "    @State private var value%1 = %1",
            "    let title: String = \"Row number %1 with a label\"",
            "    var body: some View { Text(title).padding(.horizontal, 12) }",
            "    // A comment that is long enough to wrap inside the code column of a narrow snippet view, row %1",
            "}",
            "",
        };
        QString out;
        for (int i = 0; i < kLines; ++i) {
            QString line = QString::fromLatin1(shapes[i % 8]);
            if (line.contains(QLatin1String("%1")))
                line = line.arg(i);
            out += line;
            out += QLatin1Char('\n');
        }
        return out;
    }();
    return text;
}

void paintScreen(QWidget &view, int top)
{
    QImage image(kWidth, kScreen, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    view.render(&image, QPoint(), QRegion(0, top, kWidth, kScreen));
    benchmark::DoNotOptimize(image.constBits());
}

void BM_OpenCodeSnippet(benchmark::State &state)
{
    const QString &code = sourceText();
    std::vector<double> ours;
    std::vector<double> bare;
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        {
            CodeSnippetView view(code, 1, false, true);
            view.resize(kWidth, view.heightForWidth(kWidth));
            paintScreen(view, 0);
        }
        ours.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        state.PauseTiming();
        // The baseline: the same text in a bare editor of one screen, which
        // lays out only what it shows.
        clock.start();
        {
            QPlainTextEdit editor;
            editor.setReadOnly(true);
            editor.setFont(ThemeFonts::code.font());
            editor.setPlainText(code);
            editor.resize(kWidth, kScreen);
            paintScreen(editor, 0);
        }
        bare.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        state.ResumeTiming();
    }
    const double oursMs = bench::median(ours);
    const double bareMs = bench::median(bare);
    state.counters["ours_ms"] = oursMs;
    state.counters["bare_ms"] = bareMs;
    state.counters["ratio"] = oursMs / bareMs;
    state.SetLabel("20000 lines");
}
BENCHMARK(BM_OpenCodeSnippet)->Unit(benchmark::kMillisecond);

void BM_ScrollCodeSnippet(benchmark::State &state)
{
    CodeSnippetView view(sourceText(), 1, false, true);
    const int height = view.heightForWidth(kWidth);
    view.resize(kWidth, height);
    QRandomGenerator random(7);
    for (auto _ : state)
        paintScreen(view, static_cast<int>(random.bounded(height - kScreen)));
    state.SetLabel("one screen at a random offset");
}
BENCHMARK(BM_ScrollCodeSnippet)->Unit(benchmark::kMicrosecond);

void BM_TokenizeLine(benchmark::State &state)
{
    const QString line = QStringLiteral("    let title: String = \"Row number 42 with a label\" // Trailing");
    for (auto _ : state)
        benchmark::DoNotOptimize(highlightedText(line));
}
BENCHMARK(BM_TokenizeLine);

} // namespace

TANDRO_WIDGETS_BENCH_MAIN()
