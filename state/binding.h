// Binding: a two-way link to one value of the state owned elsewhere. Reading gives the current
// value; writing replaces it through the owner, who marks what depends on it for rebuilding.
#pragma once

#include <functional>
#include <utility>

namespace velmor {

template <typename T>
class Binding {
  public:
    Binding(std::function<const T&()> get, std::function<void(T)> set)
        : get_(std::move(get)), set_(std::move(set)) {}

    const T& get() const { return get_(); }
    void set(T value) const { set_(std::move(value)); }

  private:
    std::function<const T&()> get_;
    std::function<void(T)> set_;
};

}  // namespace velmor
