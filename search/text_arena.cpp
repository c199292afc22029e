#include "search/text_arena.h"

#include <cstring>

namespace velmor {

std::string_view TextArena::keep(std::string_view text) {
    bytes_ += text.size();
    if (text.size() > blockBytes_ / 4) {  // a block of its own; the open block stays open
        auto& block = blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(text.size()));
        shared_.push_back(false);
        std::memcpy(block.get(), text.data(), text.size());
        return std::string_view(block.get(), text.size());
    }
    if (open_ == nullptr || blockBytes_ - used_ < text.size()) {
        open_ = blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(blockBytes_)).get();
        shared_.push_back(true);
        used_ = 0;
    }
    char* at = open_ + used_;
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    used_ += text.size();
    return std::string_view(at, text.size());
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

void TextArena::absorb(TextArena&& other) {
    for (auto& block : other.blocks_) {
        blocks_.push_back(std::move(block));
        shared_.push_back(false);  // this arena's open block stays the one that takes short texts
    }
    bytes_ += other.bytes_;
    other.blocks_.clear();
    other.shared_.clear();
    other.open_ = nullptr;
    other.used_ = 0;
    other.bytes_ = 0;
}

TextArena::Moved TextArena::adopt(TextArena& other) {
    std::unique_ptr<char[]> open;
    for (auto& block : other.blocks_) {
        if (block.get() == other.open_) {
            open = std::move(block);
            continue;
        }
        blocks_.push_back(std::move(block));
        shared_.push_back(false);
    }
    bytes_ += other.bytes_ - other.used_;
    Moved moved;
    if (other.used_ > 0) {
        moved = {other.open_, other.used_, keep(std::string_view(other.open_, other.used_)).data()};
    }
    other.blocks_.clear();
    other.shared_.clear();
    if (open) {
        other.blocks_.push_back(std::move(open));
        other.shared_.push_back(true);
    }
    other.used_ = 0;
    other.bytes_ = 0;
    return moved;
}

}  // namespace velmor
