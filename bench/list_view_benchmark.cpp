// Micro benchmarks of the result list: how long showing a new result takes, and jumping to its
// end, as the number of rows grows. Run on the offscreen platform:
//   QT_QPA_PLATFORM=offscreen build/bench/list-view-benchmark
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPixmap>
#include <vector>

#include "ui/result_list_view.h"

namespace {

std::vector<velmor::SearchResult> makeResults(std::int64_t count) {
    std::vector<velmor::SearchResult> results;
    results.reserve(static_cast<std::size_t>(count));
    auto file = std::make_shared<const velmor::HitFile>(
        velmor::HitFile{"main.cpp", "/home/user/projects/velmor/search/main.cpp"});
    for (std::int64_t i = 0; i < count; ++i) {
        if (i % 7 == 0) {
            results.emplace_back(file, std::nullopt, std::nullopt, true);
        } else {
            results.emplace_back(
                file, i, "    auto needle = find(haystack, " + std::to_string(i) + ");", false);
        }
    }
    return results;
}

void showNewResults(benchmark::State& state) {
    const std::vector<velmor::SearchResult> results = makeResults(state.range(0));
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
    const std::vector<velmor::SearchResult> results = makeResults(state.range(0));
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
