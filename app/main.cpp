#include <cstdio>

int main() {
    std::puts(
        "Velmor Search: the window is not built yet; the search runs through velmor-search-bench.");
    return 0;
}
