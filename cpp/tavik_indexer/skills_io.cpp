#include "tavik_indexer/skills_io.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/utf8.h"
#include "tavik_indexer/cache/hot.h"
#include "tavik_indexer/cache/skills_index_hot.h"
#include "tavik_indexer/pageindex/cache_layout.h"
#include "tavik_indexer/pageindex/document_json.h"

namespace tavik_indexer::skills_io {

namespace fs = platform::fs;
namespace path = platform::path;
namespace json = platform::json;
namespace document_json = pageindex::document_json;

Result<void> load_dir_files(const std::string& root, const std::string& dir, SkillsIndex& index) {
  auto names = fs::list_dir(dir);
  if (!names) return platform::fail(names.error());
  for (const std::string& name : *names) {
    // An atomic write in progress: its temporary file is renamed away any moment, and its
    // name is no file of the entry.
    if (fs::is_atomic_temp_name(name)) continue;
    std::string file = path::join(dir, name);
    if (!fs::is_file(file)) continue;
    auto rel = path::strip_prefix(file, root);
    if (!rel) {
      return platform::fail("file '" + platform::utf8::to_lossy(file) + "' is not under folder '" +
                            platform::utf8::to_lossy(root) + "'");
    }
    std::string key = platform::utf8::to_lossy(*rel);
    std::replace(key.begin(), key.end(), '\\', '/');
    auto text = fs::read_text_file(file);
    if (!text) {
      if (!fs::exists(file)) continue;  // removed or renamed away since the listing
      return platform::fail(text.error());
    }
    index.files.insert_or_assign(std::move(key), std::move(*text));
  }
  return {};
}

namespace {

// The folder part of a file key ("" for a file directly in the entry folder).
std::string_view key_folder(std::string_view key) {
  const size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : key.substr(0, slash);
}

// The folders written into: whether the page index or a node file was written, and which
// chunk variants' folders were.
struct WrittenFolders {
  std::vector<cache::WrittenFolder> chunk_folders;
  bool nodes = false;
  // Whether a merged document or skills index with this chunk folder (none: every variant)
  // reads a file written.
  bool read_by(const std::optional<std::string>& chunk_folder) const {
    if (nodes) return true;
    if (!chunk_folder) return !chunk_folders.empty();
    return std::any_of(chunk_folders.begin(), chunk_folders.end(),
                       [&](const cache::WrittenFolder& f) { return f.names(*chunk_folder); });
  }
};

// Whether the folders of a key can be read at their texts: a path that is not valid UTF-8 shows
// replacement characters in its key, which name another folder.
bool readable_key(std::string_view entry_dir, const std::optional<std::string>& chunk_folder) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  return entry_dir.find(kReplacement) == std::string_view::npos &&
         (!chunk_folder || chunk_folder->find(kReplacement) == std::string::npos);
}

void replace_written_chunk_texts(const std::string& entry_dir, std::span<const WrittenFile> files) {
  std::map<std::string_view, std::vector<const WrittenFile*>> by_folder;
  for (const WrittenFile& f : files) by_folder[key_folder(f.key)].push_back(&f);
  for (const auto& [folder, written] : by_folder) {
    std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> texts;
    for (const WrittenFile* f : written) {
      if (!f->text) continue;
      texts.emplace_back(std::string(f->key.substr(folder.empty() ? 0 : folder.size() + 1)),
                         std::make_shared<const std::string>(*f->text));
    }
    cache::replace_chunk_texts(cache::WrittenFolder(folder.empty() ? entry_dir : path::join(entry_dir, folder)),
                               texts);
  }
}

// The merged documents kept for the entry that read a file written, loaded again under their
// own keys; one that no longer loads, or has lost its chunk index, is forgotten, so that the
// next search reads the entry as a fresh process would.
void reload_merged_documents(const cache::WrittenFolder& entry, const WrittenFolders& written) {
  for (const cache::MergedDocKey& key : cache::merged_document_keys(entry)) {
    if (!written.read_by(key.second)) continue;
    const auto& [entry_dir, chunk_folder] = key;
    if (!readable_key(entry_dir, chunk_folder) || (chunk_folder && !fs::is_file(path::join(*chunk_folder, pageindex::cache_layout::kChunkIndexName)))) {
      cache::drop_merged_document(key);
      continue;
    }
    const cache::WriteMark mark = cache::write_mark();
    if (auto document = document_json::load_merged_document_from_entry(entry_dir, chunk_folder)) {
      cache::store_merged_document(entry_dir, chunk_folder, std::move(*document), mark);
    } else {
      cache::drop_merged_document(key);
    }
  }
}

// The same for the skills indexes kept for the entry.
void reload_skills_indexes(const cache::WrittenFolder& entry, const WrittenFolders& written) {
  for (const auto& key : cache::hot::skills_index_keys(entry)) {
    const auto& [entry_dir, doc_id, chunk_folder] = key;
    if (!written.read_by(chunk_folder)) continue;
    if (!readable_key(entry_dir, chunk_folder)) {
      cache::hot::drop_skills_index(key);
      continue;
    }
    const cache::WriteMark mark = cache::write_mark();
    if (auto loaded = load_skills_index_from_entry_impl(entry_dir, doc_id, chunk_folder)) {
      cache::hot::store_skills_index(entry_dir, doc_id, chunk_folder, std::move(*loaded), mark);
    } else {
      cache::hot::drop_skills_index(key);
    }
  }
}

// The entry folders a write of `index` under `output_dir` filled: with several documents,
// "<output_dir>/<doc_id>" for each key that begins with a document's id, the rest (and every key
// of a one-document index) for `output_dir` itself.
std::vector<std::pair<std::string, std::vector<WrittenFile>>> entries_written(const SkillsIndex& index,
                                                                             const std::string& output_dir,
                                                                             std::span<const WrittenFile> files) {
  std::vector<std::pair<std::string, std::vector<WrittenFile>>> out;
  std::map<std::string_view, size_t> at;  // document id -> its place in `out`
  std::vector<WrittenFile> rest;
  for (const WrittenFile& f : files) {
    std::string_view id;
    if (index.documents.size() > 1) {
      for (const auto& [doc_id, doc] : index.documents) {
        if (doc_id.size() > id.size() && f.key.size() > doc_id.size() && f.key.starts_with(doc_id) &&
            f.key[doc_id.size()] == '/') {
          id = doc_id;
        }
      }
    }
    if (id.empty()) {
      rest.push_back(f);
      continue;
    }
    auto [it, added] = at.try_emplace(id, out.size());
    if (added) out.emplace_back(path::join(output_dir, id), std::vector<WrittenFile>());
    out[it->second].second.push_back(WrittenFile{f.key.substr(id.size() + 1), f.text});
  }
  if (!rest.empty()) out.emplace_back(output_dir, std::move(rest));
  return out;
}

}  // namespace

void store_entry_write(const std::string& entry_dir, std::span<const WrittenFile> files) {
  if (files.empty()) return;
  WrittenFolders written;
  std::vector<std::string> folders{entry_dir};
  for (const WrittenFile& f : files) {
    const std::string_view folder = key_folder(f.key);
    if (folder.empty()) continue;
    written.nodes = written.nodes || folder == "nodes";
    if (std::find(folders.begin() + 1, folders.end(), path::join(entry_dir, folder)) != folders.end()) continue;
    folders.push_back(path::join(entry_dir, folder));
    if (folder.starts_with("chunks/")) written.chunk_folders.emplace_back(folders.back());
  }
  // Counted before the kept values are looked for: a read that began before the write and
  // stores after this point is not kept, and one that stored before it is found below.
  cache::note_folder_writes(folders);
  replace_written_chunk_texts(entry_dir, files);
  const cache::WrittenFolder entry(entry_dir);
  reload_merged_documents(entry, written);
  reload_skills_indexes(entry, written);
}

Result<void> write_skills_index(const SkillsIndex& index, const std::string& output_dir) {
  if (auto ok = path::check_no_nul(output_dir); !ok) return ok;
  for (const auto& [key, text] : index.files) {
    if (auto ok = pageindex::cache_layout::check_file_key(key); !ok) return ok;
  }
  if (auto r = fs::create_dirs(output_dir); !r) return r;
  std::vector<std::string> written;
  std::vector<WrittenFile> stored;
  written.reserve(index.files.size());
  stored.reserve(index.files.size());
  const auto tell_caches = [&] {
    for (const auto& [entry_dir, files] : entries_written(index, output_dir, stored)) store_entry_write(entry_dir, files);
  };
  for (const auto& [key, text] : index.files) {
    written.push_back(path::join(output_dir, key));
    if (auto w = document_json::write_bytes_atomic(written.back(), text); !w) {
      tell_caches();
      return w;
    }
    stored.push_back(WrittenFile{key, text});
  }
  tell_caches();
  fs::remove_stale_temps_of(written);
  return {};
}

Result<void> write_entry_metadata(const std::string& entry_dir, const pageindex::EntryMetadata& metadata) {
  auto w = document_json::write_entry_metadata(entry_dir, metadata);
  const WrittenFile written[] = {{pageindex::cache_layout::kMetadataName, std::nullopt}};
  store_entry_write(entry_dir, written);
  return w;
}

Result<json::Value> update_document_source_path(const std::string& entry_dir, std::string_view doc_id,
                                                const std::string& source_path) {
  auto updated = document_json::update_document_source_path(entry_dir, doc_id, source_path);
  // It writes the page index and then the metadata; the caches reread what they need.
  const WrittenFile written[] = {{pageindex::cache_layout::kPageIndexRel, std::nullopt},
                                 {pageindex::cache_layout::kMetadataName, std::nullopt}};
  store_entry_write(entry_dir, written);
  return updated;
}

Result<void> check_chunk_folder_in_entry(std::string_view entry_dir, std::string_view doc_id,
                                         std::string_view chunk_dir) {
  if (path::starts_with(path::lexically_normal(chunk_dir), path::lexically_normal(entry_dir))) return {};
  return platform::fail("chunk folder '" + platform::utf8::to_lossy(chunk_dir) + "' of skill entry '" +
                        platform::utf8::to_lossy(doc_id) + "' is not under its entry folder '" +
                        platform::utf8::to_lossy(entry_dir) + "'");
}

namespace {

// The entry's index: node files, with `with_variants` the chunk variant's files (every variant
// when `variant_dir` is none), and the document.
Result<SkillsIndex> load_entry(const std::string& entry_dir, const std::string& doc_id,
                               const std::optional<std::string>& variant_dir, bool with_variants) {
  SkillsIndex index;
  std::string nodes = path::join(entry_dir, "nodes");
  if (fs::is_dir(nodes)) {
    if (auto r = load_dir_files(entry_dir, nodes, index); !r) return platform::fail(r.error());
  }
  if (!with_variants) {
    // The page index alone.
  } else if (variant_dir) {
    if (fs::is_dir(*variant_dir)) {
      if (auto r = load_dir_files(entry_dir, *variant_dir, index); !r) {
        // Keys are paths relative to the entry folder, so a chunk folder elsewhere has none.
        if (auto inside = check_chunk_folder_in_entry(entry_dir, doc_id, *variant_dir); !inside) {
          return platform::fail(inside.error());
        }
        return platform::fail(r.error());
      }
    }
  } else if (auto pipelines_dir = path::join(entry_dir, "chunks"); auto pipelines = fs::list_dir(pipelines_dir)) {
    // Every variant: unreadable folders are skipped, files beside the folders ignored.
    for (const std::string& pipeline : *pipelines) {
      std::string pipeline_dir = path::join(pipelines_dir, pipeline);
      if (!fs::is_dir(pipeline_dir)) continue;
      auto variants = fs::list_dir(pipeline_dir);
      if (!variants) continue;
      for (const std::string& variant : *variants) {
        std::string dir = path::join(pipeline_dir, variant);
        if (!fs::is_dir(dir)) continue;
        if (auto r = load_dir_files(entry_dir, dir, index); !r) return platform::fail(r.error());
      }
    }
  }
  auto doc = document_json::load_merged_document_from_entry(entry_dir, variant_dir);
  if (!doc) return platform::fail(doc.error());
  if (auto d = pageindex::SkillDocument::from_json(*doc)) index.documents.emplace(doc_id, std::move(*d));
  if (with_variants && variant_dir) {
    if (auto parent = path::parent(*variant_dir)) {
      if (auto name = path::file_name(*parent)) index.variant_pipeline = platform::utf8::to_lossy(*name);
    }
    if (auto name = path::file_name(*variant_dir)) index.variant_params_hash = platform::utf8::to_lossy(*name);
  }
  if (index.documents.empty()) {
    return platform::fail("no skill document found in entry directory: " + platform::utf8::to_lossy(entry_dir));
  }
  return index;
}

}  // namespace

Result<SkillsIndex> load_skills_index_from_entry_impl(const std::string& entry_dir, const std::string& doc_id,
                                                      const std::optional<std::string>& variant_dir) {
  return load_entry(entry_dir, doc_id, variant_dir, /*with_variants=*/true);
}

Result<SkillsIndex> load_page_index_from_entry(const std::string& entry_dir, const std::string& doc_id) {
  return load_entry(entry_dir, doc_id, std::nullopt, /*with_variants=*/false);
}

Result<SkillsIndex> load_skills_index_from_entry(const std::string& entry_dir, const std::string& doc_id,
                                                 const std::optional<std::string>& variant_dir) {
  if (auto hit = cache::hot::get_skills_index(entry_dir, doc_id, variant_dir)) return std::move(*hit);
  const cache::WriteMark mark = cache::write_mark();
  auto loaded = load_skills_index_from_entry_impl(entry_dir, doc_id, variant_dir);
  if (!loaded) return loaded;
  cache::hot::store_skills_index(entry_dir, doc_id, variant_dir, loaded->clone(), mark);
  return loaded;
}

Result<std::shared_ptr<const SkillsIndex>> load_shared_skills_index_from_entry(
    const std::string& entry_dir, const std::string& doc_id, const std::optional<std::string>& variant_dir) {
  if (auto hit = cache::hot::find_skills_index(entry_dir, doc_id, variant_dir)) return hit;
  const cache::WriteMark mark = cache::write_mark();
  auto loaded = load_skills_index_from_entry_impl(entry_dir, doc_id, variant_dir);
  if (!loaded) return platform::fail(std::move(loaded.error()));
  return cache::hot::store_skills_index(entry_dir, doc_id, variant_dir, std::move(*loaded), mark);
}

void refresh_skills_index_cache(const std::string& entry_dir, const std::string& doc_id,
                                const std::optional<std::string>& variant_dir) {
  const cache::WriteMark mark = cache::write_mark();
  auto loaded = load_skills_index_from_entry_impl(entry_dir, doc_id, variant_dir);
  if (loaded) cache::hot::store_skills_index(entry_dir, doc_id, variant_dir, std::move(*loaded), mark);
}

Result<SkillsIndex> load_skills_index_from_dir(const std::string& dir) {
  std::string page = path::join(dir, pageindex::cache_layout::kPageIndexRel);
  std::string cannot_infer = "could not infer doc_id from entry directory: " + platform::utf8::to_lossy(dir);
  if (!fs::is_file(page)) return platform::fail(cannot_infer);
  auto value = document_json::read_document_json(page);
  if (!value) return platform::fail(value.error());
  const json::Value* id = value->get("id");
  if (id == nullptr || !id->is_string()) return platform::fail(cannot_infer);
  return load_skills_index_from_entry(dir, id->as_string(), std::nullopt);
}

}  // namespace tavik_indexer::skills_io
