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

void TextArena::takeBlocks(TextArena& other, const char* kept) {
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
    bytes_ += other.bytes_ - open.size();
    takeBlocks(other, other.open_);
    // The open block's texts are still there to copy: `other` keeps the block, empty.
    if (open.empty()) return {};
    return {open.data(), open.size(), keep(open).data()};
}

}  // namespace velmor
