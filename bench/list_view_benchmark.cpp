// Micro benchmarks of the result list: how long showing a new result takes, and jumping to its
// end, as the number of rows grows. Run on the offscreen platform:
//   QT_QPA_PLATFORM=offscreen build/bench/list-view-benchmark
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QApplication>
#include <QKeyEvent>
#include <QPixmap>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/resident_memory.h"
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

// Keeping the hits of a search: appending records to a new store, and dropping it; the counter is
// what the store holds beyond the lines' texts, per hit, in resident memory.
void buildRecords(benchmark::State& state) {
    std::vector<std::string> texts;
    std::vector<velmor::LineHit> lines;
    for (int k = 0; k < 6; ++k)
        texts.push_back("    auto needle = find(haystack, " + std::to_string(k) + ");");
    for (int k = 0; k < 6; ++k) lines.push_back({k + 2, texts[static_cast<std::size_t>(k)]});
    const velmor::FileHits file{"main.cpp", "/home/user/projects/velmor/search/main.cpp", true,
                                lines};
    double bytesPerHit = 0;
    for (auto _ : state) {
        const std::int64_t before = velmor::bench::residentBytes();
        velmor::ResultStore results;
        for (std::int64_t i = 0; i < state.range(0); i += 7) results.append(file);
        benchmark::DoNotOptimize(results.size());
        bytesPerHit = static_cast<double>(velmor::bench::residentBytes() - before -
                                          static_cast<std::int64_t>(results.textBytes())) /
                      static_cast<double>(results.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["bytes_per_hit_beyond_texts"] = bytesPerHit;
}
BENCHMARK(buildRecords)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

// A list of 1000 x 600 on the screen, showing `results` unless told not to yet.
class ShownList {
  public:
    explicit ShownList(const velmor::ResultStore& results, bool show = true) {
        view.resize(1000, 600);
        view.show();
        if (show) view.setResults(&results);
    }
    velmor::ResultListView view;
};

void showNewResults(benchmark::State& state) {
    const velmor::ResultStore results = makeResults(state.range(0));
    ShownList list(results, false);
    velmor::ResultListView& view = list.view;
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
    ShownList list(results);
    velmor::ResultListView& view = list.view;
    for (auto _ : state) {
        QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
        QApplication::sendEvent(&view, &end);
        benchmark::DoNotOptimize(view.grab());
        QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
        QApplication::sendEvent(&view, &home);
    }
}
BENCHMARK(jumpToEnd)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

// Page Down from wherever the last one left the view, with its paint; back to the top at the end.
void pageDown(benchmark::State& state) {
    const velmor::ResultStore results = makeResults(state.range(0));
    ShownList list(results);
    velmor::ResultListView& view = list.view;
    for (auto _ : state) {
        if (view.verticalScrollBar()->value() == view.verticalScrollBar()->maximum()) {
            QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
            QApplication::sendEvent(&view, &home);
        }
        QKeyEvent page(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
        QApplication::sendEvent(&view, &page);
        benchmark::DoNotOptimize(view.grab());
    }
}
BENCHMARK(pageDown)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

// A minified file: one row whose line is 8 MB long (words, as minified code has them), and a
// short one. Showing it, a wheel step, a page down or up, a resize, End or Home, a page down
// onwards through the row, and a step of the scroll bar through it, each with its paint.
void longLine(benchmark::State& state) {
    std::string line = "var a=1;";
    while (line.size() < (8u << 20)) line += "function f(a,b){return a+b} var needle=f(1,2); ";
    const std::string shortLine = "needle";
    velmor::ResultStore results;
    const velmor::LineHit lines[] = {{1, line}};
    results.append(velmor::FileHits{"app.min.js", "/srv/app.min.js", false, lines});
    const velmor::LineHit shortLines[] = {{1, shortLine}};
    results.append(velmor::FileHits{"a.txt", "/srv/a.txt", false, shortLines});
    ShownList list(results);
    velmor::ResultListView& view = list.view;
    const auto step = state.range(0);
    bool down = true;  // back and forth, so that every step moves
    for (auto _ : state) {
        if (step == 0) {
            view.setResults(&results);
        } else if (step == 1) {
            QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(),
                              QPoint(0, down ? -120 : 120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(view.viewport(), &wheel);
        } else if (step == 2) {
            QKeyEvent page(QEvent::KeyPress, down ? Qt::Key_PageDown : Qt::Key_PageUp,
                           Qt::NoModifier);
            QApplication::sendEvent(&view, &page);
        } else if (step == 3) {
            view.resize(down ? 900 : 1000, 600);
        } else if (step == 4) {
            QKeyEvent key(QEvent::KeyPress, down ? Qt::Key_End : Qt::Key_Home, Qt::NoModifier);
            QApplication::sendEvent(&view, &key);
        } else {
            QScrollBar* bar = view.verticalScrollBar();
            if (bar->value() == bar->maximum()) bar->setValue(0);
            if (step == 5) {
                QKeyEvent page(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
                QApplication::sendEvent(&view, &page);
            } else {
                bar->setValue(bar->value() + std::max(1, bar->maximum() / 200));
            }
        }
        down = !down;
        benchmark::DoNotOptimize(view.grab());
    }
}
BENCHMARK(longLine)
    ->ArgName("show_wheel_page_resize_end_pagethrough_barstep")
    ->DenseRange(0, 6)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
