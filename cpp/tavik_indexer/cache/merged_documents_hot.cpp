/*
 * Reads, stores and drops merged JSON documents in the skills group's merged_documents cache. Each
 * document is held as a shared pointer under the key merged_doc_key makes from the entry folder
 * and the optional variant folder. A store estimates the document's size with json_bytes. It skips
 * the cache when either folder was written since the caller's mark, so a document read before that
 * write is not kept.
 */
#include <optional>

#include "tavik_indexer/cache/hot.h"
#include "tavik_indexer/cache/skills_hot_group.h"

namespace tavik_indexer::cache {

using skills_group::skills_hot;
using skills_group::written_since;
using skills_group::SkillsHotCaches;

// An estimate, not an exact count: each value counts sizeof(json::Value), plus its text for a
// string, plus for an object each key's text and a std::string. For example {"k": "ab"} counts 2 *
// sizeof(json::Value) + sizeof(std::string) + 1 + 2.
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
  // A miss gives a null pointer; a hit also marks the entry used in the current pass.
  return g.merged_documents.get_cloned(key).value_or(nullptr);
}

std::shared_ptr<const json::Value> store_merged_document(std::string_view entry_dir,
                                                         std::optional<std::string_view> variant_dir,
                                                         json::Value document, std::optional<WriteMark> read_from) {
  MergedDocKey key = merged_doc_key(entry_dir, variant_dir);
  auto shared = std::make_shared<const json::Value>(std::move(document));
  const size_t bytes = json_bytes(*shared);
  // The slots are found before the lock is taken. With no mark both stay empty, and the check
  // below never skips the store.
  const std::optional<size_t> entry_slot = skills_group::slot_to_check(entry_dir, read_from);
  const std::optional<size_t> chunk_slot =
      variant_dir ? skills_group::slot_to_check(*variant_dir, read_from) : std::nullopt;
  SkillsHotCaches& g = skills_hot();
  std::optional<std::shared_ptr<const json::Value>> replaced;
  {
    std::lock_guard held(g.lock);
    if (written_since(g, entry_slot, read_from) || written_since(g, chunk_slot, read_from)) return shared;
    // insert returns what the cache does not keep: the old value, or `shared` itself when a
    // running pass holds the entries that would have to go. `replaced` outlives the lock, so that
    // value is freed outside it; the caller gets `shared` either way.
    replaced = g.merged_documents.insert(std::move(key), shared, bytes);
  }
  return shared;
}

void drop_merged_document(const MergedDocKey& key) {
  SkillsHotCaches& g = skills_hot();
  std::optional<std::shared_ptr<const json::Value>> dropped;  // freed after the lock
  std::lock_guard held(g.lock);
  // The guard was made after `dropped`, so the guard is destroyed first and the erased value is
  // released with the mutex already free.
  dropped = g.merged_documents.erase(key);
}

std::vector<MergedDocKey> merged_document_keys(const WrittenFolder& entry_dir) {
  // Takes the group's mutex; each key names its folder through its first part, the entry folder.
  return skills_group::keys_naming(skills_hot(), &SkillsHotCaches::merged_documents, entry_dir,
                                   [](const MergedDocKey& k) -> const std::string& { return k.first; });
}

}  // namespace tavik_indexer::cache
