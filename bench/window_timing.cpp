// Times the search window as a user works it, in a real X server:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/window-timing FOLDER QUERY
// It chooses FOLDER (through the folder dialog's seam), types QUERY, clicks Search, then
// scrolls: End, Home, Page Down, wheel steps, the scroll bar dragged from top to bottom in 200
// steps, Page Down from the top to the end and Page Up back (at most 3000 presses each), and
// resizes of the window. Each action is timed from its input event until the list has painted
// what it shows and the event queue is empty; it prints the median and the slowest of each. For
// the pages through the list it also checks, from pictures of the list, that each press moved
// the text in view by exactly a page (less at the ends). Last, a search for a text that is found
// nowhere replaces the results; it prints the resident memory before the first search and after
// that one, and the process's peak.
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/resident_memory.h"
#include "search/process/process_settings.h"
#include "ui/result_list_view.h"
#include "ui/search_screen.h"

namespace {

// Counts the list's paints, so that an action's time runs until its paint is done.
class PaintCounter : public QObject {
  public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

struct Timing {
    std::string name;
    std::vector<double> ms;
};

// Whether the text in `after` is the text of `before` moved up (or down) by `pixels`.
bool movedBy(const QImage& before, const QImage& after, int pixels, bool down) {
    const int kept = before.height() - pixels;
    return down ? before.copy(0, pixels, before.width(), kept) ==
                      after.copy(0, 0, after.width(), kept)
                : before.copy(0, 0, before.width(), kept) ==
                      after.copy(0, pixels, after.width(), kept);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    velmor::applyProcessSettings();  // as the application does, before any thread starts
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: window-timing FOLDER QUERY\n");
        return 2;
    }
    const long idleKib = velmor::bench::residentKib();
    const QString folder = QString::fromLocal8Bit(argv[1]);
    velmor::SearchScreen screen(velmor::ContentView(), [folder](QWidget*) {
        return velmor::FolderAnswer{true, folder};
    });
    screen.resize(1000, 720);
    screen.show();
    if (!QTest::qWaitForWindowExposed(&screen)) return 1;
    auto* list = screen.findChild<velmor::ResultListView*>("resultList");
    PaintCounter counter;
    list->viewport()->installEventFilter(&counter);

    // Runs `action`, then the event loop until the list has painted and nothing is left to do;
    // an action that leaves nothing to paint (Page Down on the last page) is not counted.
    const auto timed = [&](const std::function<void()>& action) -> std::vector<double> {
        QTest::qWait(20);  // what the last action left behind is done before the clock starts
        const int paintsBefore = counter.paints;
        QElapsedTimer clock;
        clock.start();
        action();
        for (int idle = 0; idle < 3;) {
            QCoreApplication::processEvents();
            if (counter.paints > paintsBefore) ++idle;
            if (counter.paints == paintsBefore && clock.elapsed() > 2'000) return {};
        }
        return {static_cast<double>(clock.nsecsElapsed()) / 1e6};
    };
    const auto add = [](Timing& timing, const std::vector<double>& ms) {
        timing.ms.insert(timing.ms.end(), ms.begin(), ms.end());
    };

    QTest::mouseClick(screen.findChild<QPushButton*>("selectFolderButton"), Qt::LeftButton);
    QTest::keyClicks(screen.findChild<QLineEdit*>("searchField"), QString::fromLocal8Bit(argv[2]));
    std::vector<Timing> timings(1, Timing{"Search to list shown", {}});
    add(timings[0], timed([&] {
            QTest::mouseClick(screen.findChild<QPushButton*>("searchButton"), Qt::LeftButton);
        }));
    std::printf("rows %lld\n", static_cast<long long>(list->rowCount()));

    const auto key = [&](Qt::Key k) { return [&, k] { QTest::keyClick(list, k); }; };
    Timing end{"End", {}}, home{"Home", {}}, page{"Page Down", {}}, wheel{"wheel step", {}},
        drag{"scroll bar, top to bottom in 200 steps", {}}, resize{"resize", {}};
    for (int i = 0; i < 5; ++i) {
        add(end, timed(key(Qt::Key_End)));
        add(home, timed(key(Qt::Key_Home)));
    }
    for (int i = 0; i < 10; ++i) add(page, timed(key(Qt::Key_PageDown)));
    timed(key(Qt::Key_Home));
    for (int i = 0; i < 10; ++i) {
        add(wheel, timed([&] {
                const QPointF at(list->viewport()->width() / 2.0, list->viewport()->height() / 2.0);
                QWheelEvent event(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(list->viewport(), &event);
            }));
    }
    QScrollBar* bar = list->verticalScrollBar();
    for (int step = 0; step <= 200; ++step) {
        const int value = static_cast<int>(static_cast<long long>(bar->maximum()) * step / 200);
        if (value != bar->value()) add(drag, timed([&] { bar->setValue(value); }));
    }
    // Through the whole list a page at a time, each press checked against pictures of the list.
    Timing pagesDown{"Page Down, top to end", {}}, pagesUp{"Page Up, end to top", {}};
    struct Pages {
        int presses = 0, byAPage = 0, byLess = 0;
    } down, up;
    for (const bool downwards : {true, false}) {
        timed(key(downwards ? Qt::Key_Home : Qt::Key_End));
        Pages& pages = downwards ? down : up;
        QImage before = list->viewport()->grab().toImage();
        while (pages.presses < 3000) {
            const int value = list->verticalScrollBar()->value();
            const std::vector<double> ms =
                timed(key(downwards ? Qt::Key_PageDown : Qt::Key_PageUp));
            if (ms.empty()) break;  // nothing moved: the end
            add(downwards ? pagesDown : pagesUp, ms);
            ++pages.presses;
            const QImage after = list->viewport()->grab().toImage();
            // At an end the scroll bar tells by how much less than a page the text moved.
            const int less = std::abs(list->verticalScrollBar()->value() - value);
            if (movedBy(before, after, list->pageStep(), downwards)) {
                ++pages.byAPage;
            } else if (less < list->pageStep() && movedBy(before, after, less, downwards)) {
                ++pages.byLess;
            } else {
                std::printf("press %d of %s did not move the text by a page\n", pages.presses,
                            downwards ? "Page Down" : "Page Up");
            }
            before = after;
        }
    }
    for (int i = 0; i < 6; ++i) {
        add(resize, timed([&] { screen.resize(i % 2 == 0 ? 900 : 1000, 720); }));
    }
    for (Timing* t : {&end, &home, &page, &wheel, &drag, &pagesDown, &pagesUp, &resize}) {
        timings.push_back(*t);
    }

    for (const Timing& t : timings) {
        if (t.ms.empty()) continue;
        std::printf("%-40s median %8.1f ms, slowest %8.1f ms (%zu)\n", t.name.c_str(), median(t.ms),
                    *std::max_element(t.ms.begin(), t.ms.end()), t.ms.size());
    }
    for (const auto& [name, pages] : {std::pair{"Page Down", down}, std::pair{"Page Up", up}}) {
        std::printf(
            "%s: %d presses, %d moved the text by a page (%d px of a %d px view, device "
            "pixels), %d by less at the end, %d otherwise\n",
            name, pages.presses, pages.byAPage, list->pageStep(),
            static_cast<int>(list->viewport()->height() * list->pixelRatio()), pages.byLess,
            pages.presses - pages.byAPage - pages.byLess);
    }

    const long afterKib = velmor::bench::residentKib();
    auto* field = screen.findChild<QLineEdit*>("searchField");
    field->setText(QStringLiteral("zq\u00DFxj\u00E6nowhere"));
    QTest::qWait(20);
    timed(
        [&] { QTest::mouseClick(screen.findChild<QPushButton*>("searchButton"), Qt::LeftButton); });
    QTest::qWait(200);
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "resident memory: %ld KiB idle, %ld KiB with the results, %ld KiB after a search "
        "without hits (%lld rows); peak %ld KiB\n",
        idleKib, afterKib, velmor::bench::residentKib(), static_cast<long long>(list->rowCount()),
        usage.ru_maxrss);
    return 0;
}
