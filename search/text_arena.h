// TextArena: texts copied into blocks that never move, so that a view of a kept text stays valid
// for as long as the arena (or until a rollback past it). Keeping a text allocates only when a
// block fills up; a text longer than a quarter of a block gets a block of its own. Clearing frees
// every block. Where an allocation fails (std::bad_alloc), the arena is as it was before the call.
// keepRoom() hands out the room of a text that the caller writes in place (a long line read from
// its file straight into the arena, held once), kept and placed as keep() would place it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace velmor {

class TextArena {
  public:
    explicit TextArena(std::size_t blockBytes = std::size_t{1} << 20) : blockBytes_(blockBytes) {}

    std::string_view keep(std::string_view text);
    // Room for a text of `size` bytes, kept as by keep(): its bytes are the caller's to write
    // and stay unspecified until written. A view of it is valid as for keep().
    std::span<char> keepRoom(std::size_t size);

    // A point to roll back to: everything kept after it is dropped.
    struct Mark {
        std::size_t blocks;
        std::size_t used;
        std::uint64_t bytes;
    };
    Mark mark() const { return {blocks_.size(), used_, bytes_}; }
    void rollBack(const Mark& mark);
    void clear() { rollBack({0, 0, 0}); }
    // Takes over the blocks of `other` (whose views stay valid, now owned here), leaving it empty.
    void absorb(TextArena&& other);

    // Where adopt() copied the texts of a block it did not take.
    struct Moved {
        const char* from = nullptr;
        std::size_t size = 0;
        const char* to = nullptr;
        // The place now of a text kept in `other` before the adoption.
        const char* locate(const char* text) const {
            const auto offset =
                reinterpret_cast<std::uintptr_t>(text) - reinterpret_cast<std::uintptr_t>(from);
            return offset < size ? to + offset : text;
        }
    };
    // Like absorb, but a partly filled open block of `other` is not taken: its texts are copied
    // here (see Moved) and `other` keeps the block, holding no texts now, so that each adoption
    // wastes no more than a full block would. The copied texts stay readable in `other` until it
    // is next written or cleared.
    Moved adopt(TextArena& other);

    std::uint64_t bytes() const { return bytes_; }

  private:
    // A new block of `size` bytes, at the end of the list; the arena is unchanged if that fails.
    char* addBlock(std::size_t size, bool shared);
    // Moves the blocks of `other` here but the one at `kept` (none for null), which stays there
    // as its only block, open and empty.
    void takeBlocks(TextArena& other, const char* kept);

    std::size_t blockBytes_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::vector<bool> shared_;  // whether each block takes short texts (else one long one)
    char* open_ = nullptr;      // the block that takes short texts
    std::size_t used_ = 0;      // of the open block
    std::uint64_t bytes_ = 0;
};

}  // namespace velmor
