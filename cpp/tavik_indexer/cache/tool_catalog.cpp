#include "tavik_indexer/cache/tool_catalog.h"

#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "plenko_tools/build_metadata.h"
#include "platform/sha256.h"
#include "plenko_tools/paths.h"
#include "tavik_indexer/cache/folders.h"
#include "tavik_indexer/cache/hot.h"
#include "tavik_indexer/cache/lock.h"
#include "tavik_indexer/cache/tool_entry_folder.h"
#include "tavik_indexer/cache/write_jobs.h"
#include "tavik_indexer/tiktoken/count.h"
#include "tavik_indexer/token_enrichment.h"
#include "tavik_indexer/tool_entries.h"

namespace tavik_indexer::cache {

namespace {

using plenko_tools::build::CatalogIndex;

enum class EntryOutcome { Hit, BuiltOnDisk, BuiltInMemory };

struct OneTool {
  SharedToolCatalogEntry entry;
  EntryOutcome outcome;
};

// What counts made now are counted under.
CountStamp current_count_stamp() { return CountStamp{tiktoken::count_basis(), plenko_tools::paths::json_ext()}; }

// The one-tool index of an entry from the hot cache, its folder, a build under the lock, or
// a build in memory. `stamp` is what counts made during this call are counted under.
OneTool one_tool(const json::Value& entry, const json::Value& definition, const std::string& tools_root,
                 CachePolicy policy, const CountStamp& stamp) {
  std::string hash = tool_definition_content_hash(definition);
  const std::string id = tool_entry_id(entry);
  const ToolCatalogKey hot_key{hash, id};
  if (SharedToolCatalogEntry hit = lookup_tool_catalog(hot_key)) return {std::move(hit), EntryOutcome::Hit};

  auto keep = [&](CatalogIndex index) {
    auto shared = std::make_shared<const ToolCatalogEntry>(ToolCatalogEntry{std::move(index), stamp});
    store_tool_catalog(hot_key, shared);
    return shared;
  };
  const std::string entry_dir = tool_entry_dir(tools_root, hash);
  if (policy != CachePolicy::ForceMemory && disk_available(entry_dir)) {
    auto load = [&]() -> SharedToolCatalogEntry {
      if (!tool_cache_valid(entry_dir, id)) return nullptr;
      auto loaded = load_index_from_entry_dir(entry_dir, entry);
      if (!loaded) return nullptr;
      // The folder's counts are those of whichever process wrote it, under its tokenizer.
      token_enrichment::enrich_tool_schema_metadata(loaded->files);
      return keep(std::move(*loaded));
    };
    if (SharedToolCatalogEntry loaded = load()) return {std::move(loaded), EntryOutcome::Hit};
    if (auto lock = BuildLock::acquire(entry_dir)) {
      if (SharedToolCatalogEntry loaded = load()) return {std::move(loaded), EntryOutcome::Hit};
      SharedToolCatalogEntry built = keep(build_index_for_entry(entry));
      if (memory_cache_config().async_disk_writes) {
        enqueue_tool_catalog(entry_dir, SharedCatalogIndex(built, &built->index));
      } else {
        (void)write_tool_cache_sync(entry_dir, built->index);
      }
      return {std::move(built), EntryOutcome::BuiltOnDisk};
    }
  }
  return {keep(build_index_for_entry(entry)), EntryOutcome::BuiltInMemory};
}

// The token counts that a one-tool index's metadata files give for its files.
std::unordered_map<std::string, uint64_t> listed_counts(const plenko_tools::build::FileMap& files) {
  std::unordered_map<std::string, uint64_t> counts;
  auto add = [&](const json::Value& entry) {
    const json::Value* path = entry.get("file_path");
    const json::Value* count = entry.get("token_count");
    if (path != nullptr && path->is_string() && count != nullptr && count->kind() == json::Value::Kind::UInt) {
      counts.insert_or_assign(path->as_string(), count->as_u64());
    }
  };
  for (std::string_view name : {plenko_tools::build::kFullMetadataPath, plenko_tools::build::kDecomposedMetadataPath}) {
    auto it = files.find(std::string(name));
    if (it == files.end()) continue;
    auto parsed = json::parse(it->second);
    if (!parsed) continue;
    const json::Value* list = parsed->is_array() ? &*parsed : parsed->get("files");
    if (list != nullptr && list->is_array()) {
      for (const json::Value& entry : list->as_array()) add(entry);
    } else {
      add(*parsed);  // a full-schema list of one entry is that entry alone
    }
  }
  return counts;
}

// The merged index of the one-tool indexes, in order, with its tool list, metadata and dict.
// Each file's token count comes from the metadata of the index whose text the merge keeps
// when that index was counted under `stamp`, so only files that no current metadata lists
// are counted again.
ToolCatalogHandle merge(const std::vector<OneTool>& tools, std::string tools_root, const CountStamp& stamp) {
  ToolCatalogHandle handle;
  CatalogIndex& merged = handle.index;
  std::unordered_map<std::string, uint64_t> counts;
  for (const OneTool& t : tools) {
    const CatalogIndex& one = t.entry->index;
    merged.tools.insert(merged.tools.end(), one.tools.begin(), one.tools.end());
    const std::unordered_map<std::string, uint64_t> own =
        t.entry->counted_with == stamp ? listed_counts(one.files) : std::unordered_map<std::string, uint64_t>();
    for (const auto& [path, text] : one.files) {
      if (path == "tools.json" || path == "manifest.json") continue;
      merged.files.insert_or_assign(path, text);
      if (auto c = own.find(path); c != own.end()) {
        counts.insert_or_assign(path, c->second);
      } else {
        counts.erase(path);
      }
    }
  }
  merged.files.insert_or_assign("tools.json", json::write_pretty(json::Value(merged.tools)));
  token_enrichment::enrich_tool_schema_metadata(merged.files, [&](const std::string& path) -> std::optional<uint64_t> {
    auto c = counts.find(path);
    if (c == counts.end()) return std::nullopt;
    return c->second;
  });
  handle.catalog =
      token_enrichment::catalog_dict_with_tokens(merged.files, merged.tools, plenko_tools::paths::catalog_prefix());
  handle.entry_dir = std::move(tools_root);
  return handle;
}

}  // namespace

std::string tool_definition_content_hash(const json::Value& definition) {
  platform::sha256::Hasher h;
  h.update(std::string_view("v1-tool-def\0", 12));
  h.update(json::write_compact(definition));
  return h.hex_digest();
}

const json::Value* original_definition_for_entry(const json::Value& entry) {
  const json::Object* obj = entry.if_object();
  if (obj == nullptr) return nullptr;
  if (const json::Value* schema = obj->find("full_schema")) return schema;
  if (obj->contains("name")) return &entry;
  return nullptr;
}

std::string tool_entry_id(const json::Value& entry) {
  const json::Object* obj = entry.if_object();
  if (obj == nullptr) return {};
  const json::Value* id = obj->find("id");
  if (id == nullptr) id = obj->find("name");
  const std::string* text = id == nullptr ? nullptr : id->if_string();
  return text == nullptr ? std::string() : *text;
}

CatalogIndex build_index_for_entry(const json::Value& entry) {
  json::Array enums;
  const json::Value* schema = entry.get("full_schema");
  if (const json::Value* input = schema == nullptr ? nullptr : schema->get("inputSchema")) {
    enums = plenko_tools::paths::collect_enums(*input);
  }
  return token_enrichment::build_enriched_catalog_index(json::Array{entry}, enums);
}

ToolCatalogResult ensure_tool_catalog_from_entry_list(const json::Array& entries, std::string_view tools_root,
                                                      CachePolicy policy) {
  // The entry folders of one definition are shared by every id it is registered under, and
  // tell their tools apart by the root chunk of each id: an id holding "/" could find another
  // id's property chunk there.
  for (const json::Value& entry : entries) {
    if (auto ok = plenko_tools::build::check_tool_id(tool_entry_id(entry)); !ok) {
      return std::unexpected(ToolCatalogError{true, std::move(ok.error())});
    }
  }
  const std::string root = expand_tilde(tools_root);
  // Taking the stamp may load the tokenizer, which a request without tools does not need.
  const CountStamp stamp = entries.empty() ? CountStamp{} : current_count_stamp();
  std::vector<OneTool> tools;
  tools.reserve(entries.size());
  for (const json::Value& entry : entries) {
    const json::Value* definition = original_definition_for_entry(entry);
    if (definition == nullptr) return std::unexpected(ToolCatalogError{false, "tool entry missing original definition"});
    tools.push_back(one_tool(entry, *definition, root, policy, stamp));
  }
  bool any_memory = false, any_built = false;
  for (const OneTool& t : tools) {
    any_memory |= t.outcome == EntryOutcome::BuiltInMemory;
    any_built |= t.outcome == EntryOutcome::BuiltOnDisk;
  }
  CacheStatus status = CacheStatus::Hit;
  if (any_memory || tools.empty()) {
    status = CacheStatus::MemoryFallback;
  } else if (any_built) {
    status = CacheStatus::Miss;
  }
  const bool disk_backed = !tools.empty() && !any_memory;
  return CacheResult<ToolCatalogHandle>{merge(tools, root, stamp), disk_backed, status};
}

ToolCatalogResult ensure_tool_catalog(const json::Value& tools, std::string_view tools_root, CachePolicy policy) {
  const json::Array* list = tools.if_array();
  const json::Array entries =
      list == nullptr ? json::Array() : tool_entries::anthropic_tools_to_catalog_entries(*list).entries;
  return ensure_tool_catalog_from_entry_list(entries, tools_root, policy);
}

}  // namespace tavik_indexer::cache
