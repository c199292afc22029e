// Micro benchmarks of the result list: how long showing a new result takes, and jumping to its
// end, as the number of rows grows. Run on the offscreen platform:
//   QT_QPA_PLATFORM=offscreen build/bench/list-view-benchmark
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPixmap>
#include <algorithm>
#include <string>
#include <vector>

#include "ui/result_list_view.h"

namespace {

// One file's name hit, then its line hits, every seventh record a name hit.
velmor::ResultStore makeResults(std::int64_t count) {
    velmor::ResultStore results;
    std::vector<std::string> texts;
    std::vector<velmor::LineHit> lines;
    for (std::int64_t i = 0; i < count; i += 7) {
        texts.clear();
        lines.clear();
        for (std::int64_t k = i + 1; k < std::min(i + 7, count); ++k) {
            texts.push_back("    auto needle = find(haystack, " + std::to_string(k) + ");");
        }
        for (std::size_t k = 0; k < texts.size(); ++k) {
            lines.push_back({i + 2 + static_cast<std::int64_t>(k), texts[k]});
        }
        results.append(velmor::FileHits{"main.cpp", "/home/user/projects/velmor/search/main.cpp",
                                        true, lines});
    }
    return results;
}

void showNewResults(benchmark::State& state) {
    const velmor::ResultStore results = makeResults(state.range(0));
    velmor::ResultListView view;
    view.resize(1000, 600);
    view.show();
    for (auto _ : state) {
        view.setResults(&results);
        benchmark::DoNotOptimize(view.grab());  // lays out and paints the rows in view
    }
}
BENCHMARK(showNewResults)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMillisecond);

void jumpToEnd(benchmark::State& state) {
    const velmor::ResultStore results = makeResults(state.range(0));
    velmor::ResultListView view;
    view.resize(1000, 600);
    view.show();
    view.setResults(&results);
    for (auto _ : state) {
        QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
        QApplication::sendEvent(&view, &end);
        benchmark::DoNotOptimize(view.grab());
        QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
        QApplication::sendEvent(&view, &home);
    }
}
BENCHMARK(jumpToEnd)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
