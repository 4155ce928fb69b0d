#include "web/page_template.h"

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tessel::core::page_template {
namespace {

constexpr std::string_view kOpen = "<!--";
constexpr std::string_view kClose = "-->";

enum class Kind { Slot, If, End };

struct Marker {
  Kind kind;
  std::string_view name;
};

constexpr std::array<std::pair<std::string_view, Kind>, 3> kKinds{
    {{"slot:", Kind::Slot}, {"if:", Kind::If}, {"end:", Kind::End}}};

[[noreturn]] void fail(std::string_view what) { throw std::logic_error(fmt::format("page template: {}", what)); }

bool is_name(std::string_view name) {
  return !name.empty() &&
         std::ranges::all_of(name, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// The marker a comment's text spells, or nothing for an ordinary comment. A comment that starts
// like a marker but is not one (a space inside, an upper-case name) is an error: left alone, it
// would pass into the page silently and its slot would stay empty.
std::optional<Marker> marker_of(std::string_view comment) {
  const std::size_t first = comment.find_first_not_of(" \t\r\n");
  const std::string_view trimmed = first == std::string_view::npos ? std::string_view() : comment.substr(first);
  for (const auto& [prefix, kind] : kKinds) {
    if (!trimmed.starts_with(prefix)) continue;
    const std::string_view name = comment.substr(prefix.size());
    if (first != 0 || !comment.starts_with(prefix) || !is_name(name))
      fail(fmt::format("malformed marker <!--{}-->", comment));
    return Marker{kind, name};
  }
  return std::nullopt;
}

template <typename Item>
std::size_t index_of(std::span<const Item> items, std::string_view name, std::string_view kind) {
  const auto found = std::ranges::find(items, name, &Item::name);
  if (found == items.end()) fail(fmt::format("the page marks {} '{}', which nothing fills", kind, name));
  return static_cast<std::size_t>(found - items.begin());
}

template <typename Item>
void check_marked_once(std::span<const Item> items, const std::vector<int>& uses, std::string_view kind) {
  for (std::size_t i = 0; i < items.size(); ++i)
    if (uses[i] != 1) fail(fmt::format("{} '{}' is marked {} times, not once", kind, items[i].name, uses[i]));
}

}  // namespace

std::string fill(std::string_view page, std::span<const Slot> slots, std::span<const Block> blocks) {
  std::string filled;
  filled.reserve(page.size());
  std::vector<int> slot_uses(slots.size(), 0);
  std::vector<int> block_uses(blocks.size(), 0);
  const Block* open_block = nullptr;
  bool dropping = false;

  std::size_t at = 0;
  for (std::size_t start = page.find(kOpen); start != std::string_view::npos; start = page.find(kOpen, at)) {
    const std::size_t close = page.find(kClose, start + kOpen.size());
    if (close == std::string_view::npos) fail("a comment is not closed");
    const std::size_t next = close + kClose.size();
    if (!dropping) filled.append(page.substr(at, start - at));
    at = next;

    const auto marker = marker_of(page.substr(start + kOpen.size(), close - start - kOpen.size()));
    if (!marker) {
      if (!dropping) filled.append(page.substr(start, next - start));
      continue;
    }
    switch (marker->kind) {
      case Kind::Slot: {
        const std::size_t slot = index_of(slots, marker->name, "slot");
        ++slot_uses[slot];
        if (!dropping) filled.append(slots[slot].text);
        break;
      }
      case Kind::If: {
        if (open_block != nullptr)
          fail(fmt::format("block '{}' opens inside block '{}'", marker->name, open_block->name));
        const std::size_t block = index_of(blocks, marker->name, "block");
        ++block_uses[block];
        open_block = &blocks[block];
        dropping = !open_block->shown;
        break;
      }
      case Kind::End: {
        if (open_block == nullptr || open_block->name != marker->name)
          fail(fmt::format("<!--end:{}--> closes no open block of that name", marker->name));
        open_block = nullptr;
        dropping = false;
        break;
      }
    }
  }
  if (open_block != nullptr) fail(fmt::format("block '{}' is not closed", open_block->name));
  filled.append(page.substr(at));

  check_marked_once(slots, slot_uses, "slot");
  check_marked_once(blocks, block_uses, "block");
  return filled;
}

}  // namespace tessel::core::page_template
