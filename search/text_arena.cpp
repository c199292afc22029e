#include "search/text_arena.h"

#include <algorithm>
#include <cstring>

namespace velmor {
namespace {

// Room for `extra` more elements, grown as push_back would grow it (not to the exact size, which
// would copy the list at every call).
template <typename Vector>
void reserveMore(Vector& list, std::size_t extra) {
    if (list.capacity() - list.size() < extra)
        list.reserve(std::max(list.size() + extra, list.capacity() * 2));
}

}  // namespace

std::string_view TextArena::keep(std::string_view text) {
    const std::span<char> room = keepRoom(text.size());
    if (!text.empty()) std::memcpy(room.data(), text.data(), text.size());
    return std::string_view(room.data(), room.size());
}

std::span<char> TextArena::keepRoom(std::size_t size) {
    if (size > blockBytes_ / 4) {  // a block of its own; the open block stays open
        char* block = addBlock(size, false);
        bytes_ += size;
        return {block, size};
    }
    if (open_ == nullptr || blockBytes_ - used_ < size) {
        open_ = addBlock(blockBytes_, true);
        used_ = 0;
    }
    char* at = open_ + used_;
    used_ += size;
    bytes_ += size;
    return {at, size};
}

char* TextArena::addBlock(std::size_t size, bool shared) {
    auto block = std::make_unique_for_overwrite<char[]>(size);
    // Room in both lists first, so that they never differ in length, whatever fails.
    reserveMore(blocks_, 1);
    reserveMore(shared_, 1);
    shared_.push_back(shared);
    return blocks_.emplace_back(std::move(block)).get();
}

void TextArena::rollBack(const Mark& mark) {
    while (blocks_.size() > mark.blocks) {
        blocks_.pop_back();
        shared_.pop_back();
    }
    // The open block is the last shared one left, if any.
    open_ = nullptr;
    used_ = 0;
    if (!blocks_.empty() && shared_.back()) {
        open_ = blocks_.back().get();
        used_ = mark.used;
    }
    bytes_ = mark.bytes;
}

void TextArena::takeBlocks(TextArena& other, const char* kept) {
    // Room first: once it is there, nothing below can fail half-way through the move.
    reserveMore(blocks_, other.blocks_.size());
    reserveMore(shared_, other.blocks_.size());
    other.blocks_.reserve(1);
    other.shared_.reserve(1);
    std::unique_ptr<char[]> keptBlock;
    for (auto& block : other.blocks_) {
        if (block.get() == kept) {
            keptBlock = std::move(block);
            continue;
        }
        blocks_.push_back(std::move(block));
        shared_.push_back(false);  // this arena's open block stays the one that takes short texts
    }
    other.blocks_.clear();
    other.shared_.clear();
    other.open_ = nullptr;
    if (keptBlock) {
        other.open_ = other.blocks_.emplace_back(std::move(keptBlock)).get();
        other.shared_.push_back(true);
    }
    other.used_ = 0;
    other.bytes_ = 0;
}

void TextArena::absorb(TextArena&& other) {
    bytes_ += other.bytes_;
    takeBlocks(other, nullptr);
}

TextArena::Moved TextArena::adopt(TextArena& other) {
    const std::string_view open(other.open_, other.used_);
    const std::uint64_t taken = other.bytes_ - open.size();
    // The open block's texts are copied first, so that a failure leaves `other` as it was.
    const char* copied = open.empty() ? nullptr : keep(open).data();
    takeBlocks(other, other.open_);  // `other` keeps the block, empty
    bytes_ += taken;
    if (open.empty()) return {};
    return {open.data(), open.size(), copied};
}

}  // namespace velmor
