// The real window under a low limit on open descriptors (CMakeLists.txt runs this program under
// `prlimit --nofile=N:N` for a few N): a search of a tree 1,500 folders deep, each level a file
// whose name and one line hold the query, lists every hit, and the window, whose toolkit keeps
// descriptors of its own (the display connection, its event loops' wake-ups, the threads it
// draws with), goes on answering: the list goes to the deepest file, and a second search lists
// every hit again where the toolkit's threads leave room for one.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtTest>

#include "app/velmor_search_v4_app.h"
#include "search/fs/descriptors.h"
#include "tests/fixture_tree.h"
#include "tests/ui/screen_driver.h"

using velmor::SearchEnd;
using velmor::testing::FixtureTree;
using velmor::testing::Screen;
using velmor::testing::writeAt;

namespace {

constexpr std::size_t kLevels = 1500;

// Searches `folder` for `query` as a user would, and gives the descriptors the process held as
// Search was pressed.
std::size_t search(Screen& s, const std::string& folder, const QString& query) {
    s.chooseFolder(QString::fromStdString(folder));
    s.field()->clear();
    s.type(query);
    const std::size_t held = velmor::descriptorsHeld();
    s.pressSearch();
    return held;
}

// Whether the limit leaves a search enough descriptors beside those `held` at its start.
bool roomForSearch(rlim_t limit, std::size_t held) {
    return limit >= held + velmor::reservedDescriptors(limit) + velmor::kLeastSearchDescriptors;
}

SearchEnd endOf(const Screen& s) {
    return s.state().lastSearchStats().end;
}

// The tree of kLevels folders "d/d/...", each level a file whose name and one line hold "needle";
// made one level at a time through descriptors, since its paths are longer than any the system
// takes, and removed by rm (fts), which needs none of the window's few descriptors left over.
class DeepTree {
  public:
    explicit DeepTree(const std::string& root) : root_(root) {
        int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (std::size_t level = 0; fd >= 0; ++level) {
            writeAt(fd, "needle.txt", "first\nthe needle here\n");
            if (level == kLevels) break;
            ::mkdirat(fd, "d", 0755);
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        if (fd >= 0) ::close(fd);
    }
    ~DeepTree() {
        const std::string below = root_ + "/d";
        const char* argv[] = {"rm", "-rf", "--", below.c_str(), nullptr};
        pid_t pid;
        if (::posix_spawnp(&pid, "rm", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
            ::waitpid(pid, nullptr, 0);
        }
    }
    DeepTree(const DeepTree&) = delete;
    DeepTree& operator=(const DeepTree&) = delete;

  private:
    std::string root_;
};

std::string chainPath(std::size_t level) {
    std::string path;
    for (std::size_t i = 0; i < level; ++i) path += "/d";
    return path;
}

}  // namespace

class DescriptorLimitTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        velmor::VelmorSearchV4App::fitToolkitToDescriptorLimit();  // as the program's start does
    }
    void everyHitOfADeepTreeAndTheWindowAnswersAfterwards() {
        struct rlimit limit;
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
        FixtureTree tree;
        const DeepTree deep(tree.root());
        const QString deepest =
            QString::fromStdString(tree.root() + chainPath(kLevels) + "/needle.txt\n");

        Screen s;
        const std::size_t held = search(s, tree.root(), "needle");
        qInfo("limit %llu: %zu descriptors held as Search was pressed, %zu after the search",
              static_cast<unsigned long long>(limit.rlim_cur), held, velmor::descriptorsHeld());
        QVERIFY2(roomForSearch(limit.rlim_cur, held),
                 "the window alone holds nearly every descriptor");
        QCOMPARE(endOf(s), SearchEnd::kComplete);
        constexpr qsizetype kHits = 2 * (kLevels + 1);
        QCOMPARE(s.list()->rowCount(), kHits);
        QVERIFY(s.list()->rowText(kHits - 1).contains(deepest));
        QVERIFY(s.list()->rowText(kHits - 1).contains("Line 2: the needle here"));

        s.list()->setFocus();
        QTest::keyClick(s.list(), Qt::Key_End);
        Screen::settle();
        QVERIFY(s.screen->isVisible());

        // By now the toolkit has started the threads it draws with, a descriptor each. Where
        // they leave no room for a search, the engine would end it at once (the engines' tests
        // check that); but then the window's message about it starts one more such thread,
        // which the toolkit may not have, so that is left out here.
        if (!roomForSearch(limit.rlim_cur, velmor::descriptorsHeld())) {
            qInfo("no second search: the window holds %zu descriptors", velmor::descriptorsHeld());
            return;
        }
        search(s, tree.root(), "HERE");
        QCOMPARE(endOf(s), SearchEnd::kComplete);
        QCOMPARE(s.list()->rowCount(), qsizetype{kLevels + 1});
        QVERIFY(s.list()->rowText(kLevels).contains(deepest));
    }
};

QTEST_MAIN(DescriptorLimitTest)
#include "descriptor_limit_test.moc"
