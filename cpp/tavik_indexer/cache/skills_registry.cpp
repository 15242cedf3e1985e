#include "tavik_indexer/cache/skills_registry.h"

#include <functional>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/utf8.h"
#include "tavik_indexer/cache/entry_damage.h"
#include "tavik_indexer/cache/folders.h"
#include "tavik_indexer/cache/hot.h"
#include "tavik_indexer/cache/skills_index_hot.h"
#include "tavik_indexer/cache/write_jobs.h"
#include "tavik_indexer/pageindex/build.h"
#include "tavik_indexer/pageindex/cache_layout.h"
#include "tavik_indexer/pageindex/document_json.h"
#include "tavik_indexer/skills_io.h"
#include "tavik_indexer/skills_variant.h"

namespace tavik_indexer::cache {

namespace {

namespace pi = pageindex;
using platform::Result;
using DocumentPtr = std::shared_ptr<const json::Value>;

constexpr std::string_view kChunkPipeline = "bm25";

std::string display(std::string_view path) { return platform::utf8::to_lossy(path); }

std::string chunk_folder_of(std::string_view entry_dir, std::string_view params_hash) {
  return platform::path::join(platform::path::join(platform::path::join(entry_dir, "chunks"), kChunkPipeline),
                              params_hash);
}

std::optional<std::string> chunk_folder_if(bool chunking, std::string_view entry_dir, std::string_view params_hash) {
  if (!chunking) return std::nullopt;
  return chunk_folder_of(entry_dir, params_hash);
}

bool has_chunk_index(const std::optional<std::string>& chunk_folder) {
  return chunk_folder && platform::fs::is_file(platform::path::join(*chunk_folder, "chunk_index.json"));
}

// Loads the entry's merged document and keeps it in the hot cache. A document loaded while
// the variant's chunk index is missing carries no chunk references; it is not cached under
// the key that names the variant, or the entry would look complete to every later search.
Result<DocumentPtr> load_merged_document(const std::string& entry_dir, const std::optional<std::string>& chunk_folder) {
  const WriteMark mark = write_mark();
  const bool cacheable = !chunk_folder || has_chunk_index(chunk_folder);
  auto loaded = pi::document_json::load_merged_document_from_entry(entry_dir, chunk_folder);
  if (!loaded) return platform::fail(loaded.error());
  if (!cacheable) return std::make_shared<const json::Value>(std::move(*loaded));
  return store_merged_document(entry_dir, chunk_folder, std::move(*loaded), mark);
}

// The merged document from the hot cache, else loaded (and cached as above).
Result<DocumentPtr> merged_document(const std::string& entry_dir, const std::optional<std::string>& chunk_folder) {
  if (DocumentPtr cached = get_merged_document(entry_dir, chunk_folder)) return cached;
  return load_merged_document(entry_dir, chunk_folder);
}

// Hands the disk writer the files of a built index that write_page_index_entry did not
// write (those outside "nodes/"), if any. Writing the node files a second time in the
// background would only race with the readers of the folder, which list it while the
// writer's temporary files come and go.
void enqueue_files_not_written(const std::string& entry_dir, pi::SkillsIndex index) {
  std::erase_if(index.files, [](const auto& file) { return file.first.starts_with("nodes/"); });
  if (!index.files.empty()) maybe_enqueue_skills_index(entry_dir, std::move(index));
}

bool variant_valid(const std::string& entry_dir, const std::string& doc_id, std::string_view params_hash) {
  return skills_variant::chunk_variant_valid(entry_dir, std::string(kChunkPipeline), std::string(params_hash), doc_id);
}

// The entry folder's page index as a registration finds it: the id of its document when the
// folder is valid (pageindex::build::valid_page_index_doc_id's answer, each node file read once
// instead of looked up), and whether one of its node files is damaged (entry_damage.h).
struct StoredPageIndex {
  std::optional<std::string> doc_id;
  bool damaged = false;
  json::Value page;  // the page index as read
};

StoredPageIndex stored_page_index(const std::string& entry_dir, std::string_view hash) {
  auto page = pi::build::page_index_ids(entry_dir, hash);
  if (!page) return {};
  const StoredFiles nodes = node_files_state(entry_dir, page->node_ids);
  if (nodes == StoredFiles::missing) return {};
  return StoredPageIndex{std::move(page->doc_id), nodes == StoredFiles::damaged, std::move(page->page)};
}

// The entry's chunk variant as a registration finds it, from the page index it has read:
// complete (chunk_variant_valid's answer, each chunk file read once instead of looked up) and,
// if so, whether a chunk file is damaged.
StoredFiles stored_variant(const StoredPageIndex& stored, const std::string& entry_dir, const std::string& doc_id,
                           std::string_view params_hash, const std::string& chunk_folder) {
  auto ids = skills_variant::chunk_variant_ids(stored.page, entry_dir, std::string(kChunkPipeline),
                                               std::string(params_hash), doc_id);
  return ids ? chunk_files_state(chunk_folder, *ids) : StoredFiles::missing;
}

// The built document with the registered id, in its JSON form.
DocumentPtr built_document(const pi::SkillsIndex& index, const std::string& doc_id) {
  auto it = index.documents.find(doc_id);
  if (it == index.documents.end()) return nullptr;
  return std::make_shared<const json::Value>(it->second.to_json());
}

pi::EntryMetadata entry_metadata(std::string_view source_path) {
  return pi::EntryMetadata{display(source_path), std::string(), json::Value()};
}

// The source as UTF-8 text, failing as a text read does.
Result<std::string_view> as_text(const std::string& bytes) {
  if (!platform::utf8::is_valid(bytes)) return platform::fail("stream did not contain valid UTF-8");
  return std::string_view(bytes);
}

// Writes a built entry's page index, metadata and node files, and stores them into the hot
// caches that hold the folder. A folder standing where the page index goes (the entry then
// reads as invalid) is removed first: the write could never replace it, and every later
// registration of this text would fail on it.
Result<void> write_entry(const pi::SkillsIndex& built, const std::string& entry_dir, const std::string& doc_id,
                         std::string_view source_path) {
  const std::string page_index = platform::path::join(entry_dir, pi::cache_layout::kPageIndexRel);
  if (auto cleared = platform::fs::clear_for_rename(page_index, /*folder=*/false); !cleared) return cleared;
  auto written = pi::build::write_page_index_entry(built, entry_dir, doc_id, entry_metadata(source_path));
  // What it writes of one document's index: the page index and the node files, under "nodes/".
  std::vector<skills_io::WrittenFile> files{{pi::cache_layout::kMetadataName, std::nullopt}};
  for (const auto& [key, text] : built.files) {
    if (key.starts_with("nodes/")) files.push_back(skills_io::WrittenFile{key, text});
  }
  skills_io::store_entry_write(entry_dir, files);
  return written;
}

// The text of the skill an entry folder is named by, read again when its entry must be built
// anew; an error when it cannot be read or no longer has that content.
using SourceText = std::function<Result<std::string>()>;

// The skill rebuilt from its source and its page index and node files written over the entry
// folder's, for an entry whose own files cannot be loaded. Returns the index as the folder now
// holds it (its document as the written page index reads back).
Result<pi::SkillsIndex> page_index_from_source(const std::string& entry_dir, const std::string& doc_id,
                                               std::string_view source_path, const SourceText& source,
                                               const pi::PageIndexConfig& config) {
  auto text = source();
  if (!text) return platform::fail(text.error());
  auto built = pi::build::build_page_index_for_content(source_path, *text, config);
  if (!built) return platform::fail(built.error());
  if (auto written = write_entry(*built, entry_dir, doc_id, source_path); !written) {
    return platform::fail(written.error());
  }
  auto doc = built->documents.find(doc_id);
  if (doc == built->documents.end()) return platform::fail("skill document not found: " + doc_id);
  auto stored = pi::SkillDocument::from_json(pi::document_json::build_page_index_json_value(doc->second));
  if (!stored) return platform::fail("skill document not found: " + doc_id);
  doc->second = std::move(*stored);
  return built;
}

// Cuts the entry's BM25 chunk variant from its page index and writes it, then stores the
// entry's skills index and merged document in the hot caches so that no copy from before the
// variant is served.
Result<void> write_variant(pi::SkillsIndex page, const std::string& entry_dir, const std::string& doc_id,
                           std::string_view params_hash, const std::string& chunk_folder,
                           const pi::PageIndexConfig& config) {
  auto built = skills_variant::write_chunk_variant(std::move(page), entry_dir, doc_id, std::string(kChunkPipeline),
                                                   std::string(params_hash), config);
  if (!built) return platform::fail(built.error());
  skills_io::refresh_skills_index_cache(entry_dir, doc_id, chunk_folder);
  if (auto fresh = load_merged_document(entry_dir, chunk_folder); !fresh) return platform::fail(fresh.error());
  return {};
}

// Builds the entry's BM25 chunk variant from its page index and node files (write_variant).
// An entry whose page index or node files cannot be loaded (damaged) is built anew from its
// source first; when that fails too, the load's error is returned.
Result<void> rebuild_variant(const std::string& entry_dir, const std::string& doc_id, std::string_view params_hash,
                             const std::string& chunk_folder, const pi::PageIndexConfig& config,
                             std::string_view source_path, const SourceText& source) {
  auto page = skills_io::load_page_index_from_entry(entry_dir, doc_id);
  if (!page) {
    auto rebuilt = page_index_from_source(entry_dir, doc_id, source_path, source, config);
    if (!rebuilt) return platform::fail(page.error());
    page = std::move(*rebuilt);
  }
  return write_variant(std::move(*page), entry_dir, doc_id, params_hash, chunk_folder, config);
}

// What a registration of a valid entry does about its stored files. An entry with a damaged
// node file (`stored.damaged`) or chunk file of its variant (entry_damage.h) is built anew from
// its source, page index, node files and variant, but only from a source whose content hash is
// the entry folder's name (`own_source` fails for any other): "rebuilt". Else an incomplete
// variant is built from the page index (rebuild_variant): "variant". Else, and for a damaged
// entry without its own source (served as it is), "none".
enum class Healed { none, variant, rebuilt };

Result<Healed> heal_entry(const std::string& entry_dir, const std::string& doc_id, std::string_view params_hash,
                          const std::optional<std::string>& chunk_folder, const StoredPageIndex& stored,
                          const pi::PageIndexConfig& config, std::string_view source_path, const SourceText& source,
                          const SourceText& own_source) {
  const StoredFiles chunks =
      chunk_folder ? stored_variant(stored, entry_dir, doc_id, params_hash, *chunk_folder) : StoredFiles::sound;
  const bool complete = chunks != StoredFiles::missing;
  if (stored.damaged || chunks == StoredFiles::damaged) {
    if (auto text = own_source()) {
      const SourceText same = [&]() -> Result<std::string> { return *text; };
      auto page = page_index_from_source(entry_dir, doc_id, source_path, same, config);
      if (!page) return platform::fail(page.error());
      if (chunk_folder) {
        if (auto r = write_variant(std::move(*page), entry_dir, doc_id, params_hash, *chunk_folder, config); !r) {
          return platform::fail(r.error());
        }
      }
      return Healed::rebuilt;
    }
  }
  if (complete) return Healed::none;
  if (!variant_valid(entry_dir, doc_id, params_hash)) {
    if (auto r = rebuild_variant(entry_dir, doc_id, params_hash, *chunk_folder, config, source_path, source); !r) {
      return platform::fail(r.error());
    }
  }
  return Healed::variant;
}

SkillEntryRef make_ref(std::string entry_dir, std::string doc_id, std::string content_sha256,
                       std::string_view source_path, std::optional<std::string> chunk_folder, DocumentPtr document,
                       bool disk_backed, CacheStatus status) {
  SkillEntryRef ref;
  ref.nodes_dir = disk_backed ? std::optional(platform::path::join(entry_dir, "nodes")) : std::nullopt;
  ref.entry_dir = std::move(entry_dir);
  ref.doc_id = std::move(doc_id);
  ref.content_sha256 = std::move(content_sha256);
  ref.source_path = display(source_path);
  ref.bm25_chunk_dir = std::move(chunk_folder);
  ref.document = std::move(document);
  ref.disk_backed = disk_backed;
  ref.cache_status = status;
  return ref;
}

struct RegistryCall {
  std::string root;
  const pi::PageIndexConfig& config;
  std::string_view params_hash;
  bool disk_ok = false;
  bool chunking = false;
  bool lazy = false;
};

Result<std::optional<SkillEntryRef>> register_source(const SkillSourceSpec& spec, const RegistryCall& call) {
  if (!spec.content && !platform::fs::is_file(spec.path)) return std::optional<SkillEntryRef>();

  // The file is read once: its bytes are hashed and, when the entry must be built, built.
  std::optional<std::string> file_bytes;
  std::string hash;
  if (spec.content_sha256 && !spec.content_sha256->empty()) {
    if (!is_plain_folder_name(*spec.content_sha256)) {
      return platform::fail("content_sha256 is not a plain folder name: " + display(*spec.content_sha256));
    }
    hash = *spec.content_sha256;
  } else if (spec.content) {
    hash = content_hash(*spec.content);
  } else {
    auto bytes = platform::fs::read_file(spec.path);
    if (!bytes) return platform::fail(bytes.error());
    file_bytes = std::move(*bytes);
    hash = content_hash(*file_bytes);
  }
  const std::string doc_id = pi::build::doc_id_from_source_path(spec.path);
  const std::string entry_dir =
      platform::path::join(platform::path::join(call.root, "entries"), hash);
  const std::optional<std::string> chunk_folder = chunk_folder_if(call.chunking, entry_dir, call.params_hash);

  // Entries are keyed by content alone: the same text registered from a file of another name
  // finds the entry holding that source's document. It stays as it is, for that source; this
  // one is built in memory and kept out of the caches keyed by the folder.
  const StoredPageIndex stored = call.disk_ok ? stored_page_index(entry_dir, hash) : StoredPageIndex{};
  const std::optional<std::string>& stored_id = stored.doc_id;
  const bool others_entry = stored_id && *stored_id != doc_id;
  // The source's text, for an entry that has to be built anew from it.
  const SourceText source_text = [&]() -> Result<std::string> {
    if (spec.content) return *spec.content;
    if (!file_bytes) {
      auto bytes = platform::fs::read_file(spec.path);
      if (!bytes) return platform::fail(bytes.error());
      file_bytes = std::move(*bytes);
    }
    auto text = as_text(*file_bytes);
    if (!text) return platform::fail(text.error());
    return std::string(*text);
  };
  // The same while its content hash is the entry folder's name (a caller's own hash may be
  // another's), the only source a damaged entry is built anew from.
  const SourceText own_source = [&]() -> Result<std::string> {
    auto text = source_text();
    if (!text) return text;
    if (content_hash(*text) != hash) return platform::fail("source is not the text its entry folder is named by");
    return text;
  };
  if (stored_id && !others_entry) {
    auto healed = heal_entry(entry_dir, doc_id, call.params_hash, chunk_folder, stored, call.config,
                             spec.path, source_text, own_source);
    if (!healed) return platform::fail(healed.error());
    const CacheStatus status = *healed == Healed::none ? CacheStatus::Hit : CacheStatus::Miss;
    auto document = merged_document(entry_dir, chunk_folder);
    if (!document) return platform::fail(document.error());
    return std::optional(make_ref(entry_dir, doc_id, hash, spec.path, chunk_folder, *document, true, status));
  }

  if (!spec.content && call.lazy && !others_entry) {
    auto stub = [&]() -> Result<json::Value> {
      if (!file_bytes) return stub_document_from_source(spec.path, doc_id);
      auto text = as_text(*file_bytes);
      if (!text) return platform::fail(text.error());
      return stub_document_from_text(*text, spec.path, doc_id);
    }();
    if (!stub) return platform::fail(stub.error());
    SkillEntryRef ref = make_ref(entry_dir, doc_id, hash, spec.path, chunk_folder,
                                 std::make_shared<const json::Value>(std::move(*stub)), false,
                                 CacheStatus::MemoryFallback);
    ref.lazy_pending = true;
    return std::optional(std::move(ref));
  }

  auto built = [&]() -> Result<pi::SkillsIndex> {
    if (spec.content) return pi::build::build_page_index_for_content(spec.path, *spec.content, call.config);
    if (!file_bytes) return pi::build::build_page_index_for_file(spec.path, call.config);
    auto text = as_text(*file_bytes);
    if (!text) return platform::fail(text.error());
    return pi::build::build_page_index_for_content(spec.path, *text, call.config);
  }();
  if (!built) return platform::fail(built.error());

  if (!call.disk_ok || others_entry) {
    DocumentPtr document = built_document(*built, doc_id);
    if (document && !others_entry) document = store_merged_document(entry_dir, chunk_folder, *document);
    return std::optional(make_ref(entry_dir, doc_id, hash, spec.path, chunk_folder, std::move(document), false,
                                  CacheStatus::MemoryFallback));
  }
  if (auto written = write_entry(*built, entry_dir, doc_id, spec.path); !written) {
    return platform::fail(written.error());
  }
  // With chunks, the search reads the variant's index, which the variant build stores below;
  // the index without them would take a second place per skill in the cache.
  if (!chunk_folder) hot::store_skills_index(entry_dir, doc_id, std::nullopt, built->clone());
  enqueue_files_not_written(entry_dir, std::move(*built));
  if (chunk_folder && !variant_valid(entry_dir, doc_id, call.params_hash)) {
    if (auto r = rebuild_variant(entry_dir, doc_id, call.params_hash, *chunk_folder, call.config, spec.path,
                                 source_text);
        !r) {
      return platform::fail(r.error());
    }
  }
  auto document = merged_document(entry_dir, chunk_folder);
  if (!document) return platform::fail(document.error());
  return std::optional(make_ref(entry_dir, doc_id, hash, spec.path, chunk_folder, *document, true, CacheStatus::Miss));
}

}  // namespace

Result<std::vector<SkillEntryRef>> ensure_skills_registry_from_specs(const std::vector<SkillSourceSpec>& specs,
                                                                     std::string_view catalog_root,
                                                                     const pi::PageIndexConfig& config,
                                                                     std::string_view pipeline,
                                                                     std::string_view index_params_hash,
                                                                     CachePolicy policy) {
  RegistryCall call{expand_tilde(catalog_root), config, index_params_hash};
  call.disk_ok = policy != CachePolicy::ForceMemory && disk_available(call.root);
  call.chunking = pipeline_chunks(pipeline);
  // A pipeline names a variant folder of an entry, as the params hash does. One that could not
  // ("..", a path) is the caller's mistake: taken as a pipeline without chunks, it would leave
  // every later search of these entries finding nothing.
  if (!is_plain_folder_name(pipeline)) {
    return platform::fail("pipeline is not a plain folder name: " + display(pipeline));
  }
  if (call.chunking && !is_plain_folder_name(index_params_hash)) {
    return platform::fail("index_params_hash is not a plain folder name: " + display(index_params_hash));
  }
  call.lazy = memory_cache_config().lazy_registry;

  std::vector<SkillEntryRef> refs;
  for (const SkillSourceSpec& spec : specs) {
    auto ref = register_source(spec, call);
    if (!ref) return platform::fail(ref.error());
    if (*ref) refs.push_back(std::move(**ref));
  }
  return refs;
}

bool is_registry_entry_folder(std::string_view entry_dir, std::string_view cache_key,
                              std::string_view index_params_hash) {
  const std::vector<platform::path::Component> parts = platform::path::components(entry_dir);
  if (parts.empty() || parts.back().kind != platform::path::ComponentKind::kNormal) return false;
  const std::string_view name = parts.back().text;
  if (!is_content_hash(name)) return false;
  if (!cache_key.empty() && cache_key != name) return false;
  return is_plain_folder_name(index_params_hash);
}

Result<SkillEntryRef> materialize_skill_entry(const std::string& source_path, const std::string& entry_dir,
                                              std::string_view doc_id_view, std::string_view content_sha256,
                                              const pi::PageIndexConfig& config, std::string_view pipeline,
                                              std::string_view index_params_hash, bool force_memory) {
  const bool chunking = pipeline_chunks(pipeline);
  if (!is_registry_entry_folder(entry_dir, content_sha256, chunking ? index_params_hash : "default")) {
    return platform::fail("not a skills registry entry folder: " + display(entry_dir));
  }
  // The folder is named by the content hash of the skill it holds.
  const std::string folder_hash(platform::path::components(entry_dir).back().text);
  const std::string doc_id(doc_id_view);
  const std::string hash(content_sha256.empty() ? std::string_view(folder_hash) : content_sha256);
  const std::optional<std::string> chunk_folder = chunk_folder_if(chunking, entry_dir, index_params_hash);

  if (DocumentPtr cached = get_merged_document(entry_dir, chunk_folder)) {
    return make_ref(entry_dir, doc_id, hash, source_path, chunk_folder, std::move(cached), true, CacheStatus::Hit);
  }

  // The source's text while it still is the skill the folder is named by.
  const SourceText source_text = [&]() -> Result<std::string> {
    auto bytes = platform::fs::read_file(source_path);
    if (!bytes) return platform::fail(bytes.error());
    if (content_hash(*bytes) != folder_hash) return platform::fail("source edited since its entry was registered");
    auto text = as_text(*bytes);
    if (!text) return platform::fail(text.error());
    return std::string(*text);
  };
  const StoredPageIndex stored = stored_page_index(entry_dir, hash);
  const std::optional<std::string>& stored_id = stored.doc_id;
  if (stored_id && *stored_id == doc_id) {
    // The page index is there but the variant may not be: build it, as a registration would,
    // or the skill would stay unsearchable (the search asks only when its chunks are missing).
    // A damaged entry is built anew from its source, as a registration does.
    CacheStatus status = CacheStatus::Hit;
    if (!force_memory) {
      auto healed = heal_entry(entry_dir, doc_id, index_params_hash, chunk_folder, stored, config,
                               source_path, source_text, source_text);
      if (!healed) return platform::fail(healed.error());
      if (*healed == Healed::rebuilt) status = CacheStatus::Miss;
    }
    auto document = merged_document(entry_dir, chunk_folder);
    if (!document) return platform::fail(document.error());
    (void)skills_io::load_shared_skills_index_from_entry(entry_dir, doc_id, chunk_folder);
    return make_ref(entry_dir, doc_id, hash, source_path, chunk_folder, *document, true, status);
  }

  auto bytes = platform::fs::read_file(source_path);
  if (!bytes) return platform::fail(bytes.error());
  auto text = as_text(*bytes);
  if (!text) return platform::fail(text.error());
  auto built = pi::build::build_page_index_for_content(source_path, *text, config);
  if (!built) return platform::fail(built.error());

  // A file edited since it was registered no longer belongs in this folder, nor does a source
  // whose text another source's entry holds: keep it in memory, and out of the caches that are
  // keyed by the folder.
  const bool own_folder = content_hash(*bytes) == folder_hash && !stored_id;
  const bool on_disk = !force_memory && own_folder && disk_available(entry_dir);
  if (!on_disk) {
    DocumentPtr document = built_document(*built, doc_id);
    if (!document) {
      auto stub = stub_document_from_text(*text, source_path, doc_id);
      document = std::make_shared<const json::Value>(std::move(stub));
    }
    if (own_folder) document = store_merged_document(entry_dir, chunk_folder, *document);
    return make_ref(entry_dir, doc_id, hash, source_path, chunk_folder, std::move(document), false,
                    CacheStatus::MemoryFallback);
  }

  // Written here before the background writer gets the same files, so the two never write
  // one file at the same time.
  if (auto written = write_entry(*built, entry_dir, doc_id, source_path); !written) {
    return platform::fail(written.error());
  }
  enqueue_files_not_written(entry_dir, std::move(*built));
  if (chunk_folder && !variant_valid(entry_dir, doc_id, index_params_hash)) {
    if (auto r = rebuild_variant(entry_dir, doc_id, index_params_hash, *chunk_folder, config, source_path, source_text);
        !r) {
      return platform::fail(r.error());
    }
  }
  auto document = merged_document(entry_dir, chunk_folder);
  if (!document) return platform::fail(document.error());
  return make_ref(entry_dir, doc_id, hash, source_path, chunk_folder, *document, true, CacheStatus::Miss);
}

}  // namespace tavik_indexer::cache
