#include <optional>

#include "tavik_indexer/cache/hot.h"
#include "tavik_indexer/cache/skills_hot_group.h"

namespace tavik_indexer::cache {

using skills_group::skills_hot;
using skills_group::SkillsHotCaches;

size_t json_bytes(const json::Value& v) {
  size_t n = sizeof(json::Value);
  switch (v.kind()) {
    case json::Value::Kind::String:
      n += v.as_string().size();
      break;
    case json::Value::Kind::Array:
      for (const json::Value& e : v.as_array()) n += json_bytes(e);
      break;
    case json::Value::Kind::Object:
      for (const auto& [key, value] : v.as_object()) n += sizeof(std::string) + key.size() + json_bytes(value);
      break;
    default:
      break;
  }
  return n;
}

std::shared_ptr<const json::Value> get_merged_document(std::string_view entry_dir,
                                                       std::optional<std::string_view> variant_dir) {
  MergedDocKey key = merged_doc_key(entry_dir, variant_dir);
  SkillsHotCaches& g = skills_hot();
  std::lock_guard held(g.lock);
  return g.merged_documents.get_cloned(key).value_or(nullptr);
}

std::shared_ptr<const json::Value> store_merged_document(std::string_view entry_dir,
                                                         std::optional<std::string_view> variant_dir,
                                                         json::Value document) {
  MergedDocKey key = merged_doc_key(entry_dir, variant_dir);
  auto shared = std::make_shared<const json::Value>(std::move(document));
  const size_t bytes = json_bytes(*shared);
  SkillsHotCaches& g = skills_hot();
  std::optional<std::shared_ptr<const json::Value>> replaced;
  {
    std::lock_guard held(g.lock);
    replaced = g.merged_documents.insert(std::move(key), shared, bytes);
  }
  return shared;
}

std::vector<MergedDocKey> merged_document_keys(std::string_view entry_dir) {
  const std::string entry = path_key_text(entry_dir);
  std::vector<MergedDocKey> keys;
  SkillsHotCaches& g = skills_hot();
  std::lock_guard held(g.lock);
  g.merged_documents.for_each_key([&](const MergedDocKey& k) {
    if (k.first == entry) keys.push_back(k);
  });
  return keys;
}

}  // namespace tavik_indexer::cache
