/*
 * Writes, once at construction, the compact JSON of every non-string content into one buffer and
 * keeps per-item offsets rather than views, since the buffer moves while it grows; find recovers
 * an item's index from its address relative to the list's first element.
 */
#include "tavik_indexer/pipeline/tools/content_texts.h"

#include "platform/json/write.h"

namespace tavik_indexer::pipeline::tools {

namespace json = platform::json;

ContentTexts::ContentTexts(const json::Value& catalog) {
  const json::Value* list = catalog.get("json");
  const json::Array* items = list != nullptr ? list->if_array() : nullptr;
  if (items == nullptr) return;
  first_ = items->data();
  starts_.assign(items->size(), kNone);
  ends_.assign(items->size(), kNone);
  for (size_t i = 0; i < items->size(); ++i) {
    const json::Value* content = (*items)[i].get("content");
    // String contents need no text here, so they keep kNone and find gives none for them.
    if (content == nullptr || content->is_string()) continue;
    starts_[i] = buffer_.size();
    json::append_compact(*content, buffer_);
    ends_[i] = buffer_.size();
  }
}

std::optional<std::string_view> ContentTexts::find(const json::Value* item) const {
  // Compared as addresses: an item of another catalog lies outside this one's list.
  const uintptr_t offset = reinterpret_cast<uintptr_t>(item) - reinterpret_cast<uintptr_t>(first_);
  // A pointer that is not at an element's start leaves a remainder, and one before first_ wraps to
  // a huge offset that fails the size check.
  if (first_ == nullptr || offset % sizeof(json::Value) != 0) return std::nullopt;
  const size_t i = offset / sizeof(json::Value);
  if (i >= starts_.size() || starts_[i] == kNone) return std::nullopt;
  return std::string_view(buffer_).substr(starts_[i], ends_[i] - starts_[i]);
}

}  // namespace tavik_indexer::pipeline::tools
