// Descriptor: one open file or folder descriptor that its holder owns, closed when the holder lets
// it go. Move-only; a default-made or moved-from one holds none (valid() is false). Code that only
// uses a descriptor someone else holds takes it as a plain int (get()).
#pragma once

#include <unistd.h>

#include <utility>

namespace velmor {

class Descriptor {
  public:
    Descriptor() = default;
    // Takes `fd` over; a negative one (a failed open) is none.
    explicit Descriptor(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    bool valid() const noexcept { return fd_ >= 0; }
    // The descriptor, still owned here; -1 for none.
    int get() const noexcept { return fd_; }
    // Gives the descriptor up to the caller, who closes it (or hands it to what does, such as
    // fdopendir); none is held here afterwards.
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the descriptor held, if any, and holds `fd` instead.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd < 0 ? -1 : fd;
    }

  private:
    int fd_ = -1;
};

}  // namespace velmor
