/*
 * Builds SkillsIndex values from Markdown skill files, writes one document into an entry folder,
 * and checks entry folders on disk. A folder build walks each directory with walk and indexes
 * every Markdown file on its own into a FolderDocument through index_skill_md_content.
 * merge_documents then joins the documents, prefixing their keys when there are several.
 * FolderBuild holds what one run shares: the chunk variant, the ids already taken and the stack of
 * open folders that stops link loops. Every build path goes through index_skill_md_content, and
 * the validity checks all go through page_index_ids.
 */
#include "tavik_indexer/pageindex/build.h"

#include <algorithm>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/unicode/unicode.h"
#include "platform/utf8.h"
#include "tavik_indexer/bm25_cohesion/token_counter.h"
#include "tavik_indexer/pageindex/cache_layout.h"
#include "tavik_indexer/pageindex/decompose.h"
#include "tavik_indexer/pageindex/entry_format.h"
#include "tavik_indexer/pageindex/index.h"
#include "tavik_indexer/pageindex/node_id.h"
#include "tavik_indexer/pageindex/parse.h"
#include "tavik_indexer/pageindex/tree.h"
#include "tavik_indexer/paths.h"

namespace tavik_indexer::pageindex::build {

namespace fs = platform::fs;
namespace path = platform::path;

namespace {

// One document of a folder build, indexed on its own before the documents are merged.
struct FolderDocument {
  // The id taken from the relative path; within one build no two documents share it.
  std::string id;
  // The full path the text was read from; it is used in error messages.
  std::string source;
  // The document's own index, keyed as in an entry folder until merge_documents adds a prefix.
  SkillsIndex index;
};

struct FolderBuild {
  // Held by reference, so the caller's config must outlive the walk.
  const PageIndexConfig& config;
  // Set to the default variant only when chunks were asked for, and passed to every document.
  std::optional<ChunkVariant> chunks;
  std::vector<FolderDocument> documents;
  // Ids already indexed. A later file with one of these ids is skipped before it is read.
  std::unordered_set<std::string> ids;
  // The folders from the root down to the one being walked. Links are followed, but a link
  // back to one of these would walk it again and again (exponentially with two such links).
  std::vector<fs::FileId> open_folders;
};

Result<void> walk(const std::string& dir, const std::string& rel_dir, FolderBuild& build) {
  auto names = fs::list_dir(dir);
  if (!names) return platform::fail(names.error());
  // Name order, so which of two colliding ids wins is the same on every machine.
  std::sort(names->begin(), names->end());
  for (const std::string& name : *names) {
    std::string full = path::join(dir, name);
    std::string rel = rel_dir.empty() ? name : rel_dir + "/" + name;
    if (fs::is_dir(full)) {
      // A folder with no file id cannot be checked for loops; it is walked without being pushed.
      std::optional<fs::FileId> id = fs::file_id(full);
      if (id && std::find(build.open_folders.begin(), build.open_folders.end(), *id) != build.open_folders.end()) {
        continue;
      }
      if (id) build.open_folders.push_back(*id);
      auto r = walk(full, rel, build);
      // The folder is popped as soon as its walk ends, so only the folders above the current one
      // block a link. A folder reached again by another path is walked again.
      if (id) build.open_folders.pop_back();
      if (!r) return r;
      continue;
    }
    if (path::extension(name) != "md") continue;
    std::string rel_text = platform::utf8::to_lossy(rel);
    // Separators are made "/" before the id is derived, so the same tree gives the same id on
    // every platform.
    std::replace(rel_text.begin(), rel_text.end(), '\\', '/');
    std::string id = types::doc_id_from_rel_path(rel_text);
    // The check comes before the read, so a clashing later file is never read or parsed.
    if (build.ids.contains(id)) continue;
    auto text = fs::read_text_file(full);
    if (!text) return platform::fail(text.error());
    FolderDocument doc{id, full, SkillsIndex()};
    if (auto r = index_skill_md_content(full, id, *text, build.config, doc.index, build.chunks); !r) return r;
    // The id is recorded only after indexing succeeded.
    build.ids.insert(id);
    build.documents.push_back(std::move(doc));
  }
  return {};
}

// One document keeps the entry folder's own keys; several get "{doc_id}/" before theirs.
Result<SkillsIndex> merge_documents(std::vector<FolderDocument> documents) {
  // A single document keeps its index unchanged, with unprefixed keys and no check of its id.
  if (documents.size() == 1) return std::move(documents.front().index);
  SkillsIndex merged;
  for (FolderDocument& d : documents) {
    // These ids would give the prefixes "/", "./" and "../", which name no folder of the
    // document's own.
    if (d.id.empty() || d.id == "." || d.id == "..") {
      return platform::fail("document id '" + d.id + "' of " + platform::utf8::to_lossy(d.source) +
                            " cannot prefix the files of an index of several documents");
    }
    // Each key becomes "<id>/<key>": id "a" and "nodes/n2.md" give "a/nodes/n2.md".
    for (auto& [key, text] : d.index.files) merged.files.emplace(d.id + "/" + key, std::move(text));
    for (auto& [id, doc] : d.index.documents) merged.documents.emplace(id, std::move(doc));
    // The first document that carries a pipeline sets the pipeline and the params hash of the
    // merged index; later documents are not compared with it.
    if (!merged.variant_pipeline) {
      merged.variant_pipeline = std::move(d.index.variant_pipeline);
      merged.variant_params_hash = std::move(d.index.variant_params_hash);
    }
  }
  return merged;
}

}  // namespace

Result<void> index_skill_md_content(std::string_view source_path, const std::string& doc_id,
                                    std::string_view markdown, const PageIndexConfig& config, SkillsIndex& index,
                                    const std::optional<ChunkVariant>& chunks) {
  // A line break in the id would add lines of its own to every file's front header.
  if (doc_id.find_first_of("\r\n") != std::string::npos) {
    return platform::fail("document id of " + platform::utf8::to_lossy(source_path) + " holds a line break");
  }
  // The prefix and the stored path are worked out before the duplicate check, so a failure to
  // shorten the path fails even for an id already present.
  parse::SkillPrefix prefix = parse::extract_skill_prefix(markdown);
  auto stored_path = paths::shorten_home_path(platform::utf8::to_lossy(source_path));
  if (!stored_path) return platform::fail(stored_path.error());
  // An id already in the index leaves it unchanged and succeeds.
  if (index.documents.contains(doc_id)) return {};

  index::MdIndexResult md = index::md_to_tree(markdown, *stored_path, config);
  if (chunks) {
    // Chunks are attached to the tree before the document is built from it.
    auto attached = decompose::attach_chunks_to_structure(md.structure, config, index, doc_id, chunks->pipeline,
                                                          chunks->params_hash);
    if (!attached) return attached;
  }
  SkillDocument doc = types::build_skill_document(doc_id, *stored_path, md, config, std::move(prefix.frontmatter),
                                                  std::move(prefix.preamble));
  auto page_index = document_json::serialize_document_json(document_json::build_page_index_json_value(doc));
  // If serialising fails, the page-index file is stored as empty text and the build goes on.
  index.files.insert_or_assign(std::string(cache_layout::kPageIndexRel), page_index.value_or(""));

  std::unique_ptr<bm25_cohesion::TokenCounter> counter =
      bm25_cohesion::token_counter_for_kind(config.bm25_cohesion.token_counter);
  std::vector<const json::Value*> nodes;
  tree::visit_nodes(md.structure, nodes);
  for (const json::Value* node : nodes) {
    // One file per visited node, keyed by its node id; insert_or_assign replaces an earlier file
    // with the same key.
    index.files.insert_or_assign(cache_layout::node_md_rel(node_id::of_node(*node)),
                                 entry_format::node_file_text(doc_id, *node, *counter));
  }
  if (chunks) {
    ChunkVariantMetadata metadata{chunks->pipeline, config.to_index_params_value()};
    // The variant is decomposed after the node files, from doc.structure, with metadata naming the
    // pipeline and the config's index parameters.
    decompose::decompose_chunk_variant(index, doc.structure, chunks->pipeline, chunks->params_hash, metadata);
  }
  // The document is registered last. A failure above leaves doc_id absent, so the duplicate check
  // does not skip a later try.
  index.documents.emplace(doc_id, std::move(doc));
  return {};
}

Result<SkillsIndex> build_skills_index_with_options(const std::vector<std::string>& skill_dirs,
                                                    const PageIndexConfig& config, bool with_chunks) {
  // One build state per call. Ids are shared across all folders, so on a clash a document from an
  // earlier folder wins.
  FolderBuild build{config, std::nullopt, {}, {}};
  if (with_chunks) build.chunks.emplace();
  for (const std::string& dir : skill_dirs) {
    auto expanded = paths::expand_home_path(dir);
    if (!expanded) return platform::fail(expanded.error());
    std::string root = expanded->string();
    if (!fs::is_dir(root)) return platform::fail("skills directory not found: " + platform::utf8::to_lossy(root));
    // The stack is reset for each root and starts with the root itself, so a link back to the root
    // is skipped too.
    build.open_folders.clear();
    if (auto id = fs::file_id(root)) build.open_folders.push_back(*id);
    if (auto r = walk(root, "", build); !r) return platform::fail(r.error());
  }
  // When no Markdown file is found anywhere, the result is an empty index, not an error.
  if (build.documents.empty()) return SkillsIndex();
  return merge_documents(std::move(build.documents));
}

Result<SkillsIndex> build_page_index_for_file(const std::string& source_path, const PageIndexConfig& config) {
  auto text = fs::read_text_file(source_path);
  if (!text) return platform::fail(text.error());
  return build_page_index_for_content(source_path, *text, config);
}

Result<SkillsIndex> build_page_index_for_content(std::string_view source_path, std::string_view markdown,
                                                 const PageIndexConfig& config) {
  SkillsIndex index;
  if (auto r = index_skill_md_content(source_path, doc_id_from_source_path(source_path), markdown, config, index);
      !r) {
    return platform::fail(r.error());
  }
  return index;
}

Result<SkillsIndex> build_skills_index_for_file(const std::string& source_path, const PageIndexConfig& config,
                                                const ChunkVariant& variant) {
  auto text = fs::read_text_file(source_path);
  if (!text) return platform::fail(text.error());
  SkillsIndex index;
  auto r = index_skill_md_content(source_path, doc_id_from_source_path(source_path), *text, config, index, variant);
  if (!r) return platform::fail(r.error());
  return index;
}

std::string doc_id_from_source_path(std::string_view source_path) {
  auto stem = path::file_stem(source_path);
  // A path with no stem, or a stem that is not valid UTF-8, gives the fixed id "skill".
  if (!stem || !platform::utf8::is_valid(*stem)) return "skill";
  std::string id;
  for (char c : *stem) {
    // Each "/" in the stem becomes "__".
    if (c == '/') id += "__";
    else id += c;
  }
  // Full Unicode lower-casing, which can change the byte length of the id.
  return platform::unicode::to_lower_full(id);
}

Result<void> write_page_index_entry(const SkillsIndex& index, const std::string& entry_dir, const std::string& doc_id,
                                    const std::optional<EntryMetadata>& metadata) {
  auto it = index.documents.find(doc_id);
  if (it == index.documents.end()) return platform::fail("skill document not found: " + doc_id);
  auto page_index = document_json::serialize_document_json(document_json::build_page_index_json_value(it->second));
  if (!page_index) return platform::fail(page_index.error());
  // Every path written is collected here for remove_stale_temps_of at the end.
  std::vector<std::string> written{path::join(entry_dir, cache_layout::kPageIndexRel)};
  if (auto w = document_json::write_bytes_atomic(written.back(), *page_index); !w) return w;
  if (metadata) {
    if (auto w = document_json::write_entry_metadata(entry_dir, *metadata); !w) return w;
    written.push_back(path::join(entry_dir, cache_layout::kMetadataName));
  }
  // Only node files under the document's key prefix are written, with the prefix cut off, so keys
  // of one- and many-document indexes both map to "nodes/...".
  std::string prefix = index.key_prefix(doc_id);
  std::string nodes = prefix + "nodes/";
  for (const auto& [key, text] : index.files) {
    if (!key.starts_with(nodes)) continue;
    std::string_view rel = std::string_view(key).substr(prefix.size());
    // Each relative key is checked before it is joined to entry_dir. The first key that fails
    // stops the write, and files already written stay.
    if (auto ok = cache_layout::check_file_key(rel); !ok) return ok;
    written.push_back(path::join(entry_dir, rel));
    if (auto w = document_json::write_bytes_atomic(written.back(), text); !w) return w;
  }
  // This is reached only when every write succeeded; an early return leaves any temporaries in
  // place.
  platform::fs::remove_stale_temps_of(written);
  return {};
}

bool page_index_valid(const std::string& entry_dir, std::string_view content_hash) {
  return valid_page_index_doc_id(entry_dir, content_hash).has_value();
}

std::optional<std::string> valid_page_index_doc_id(const std::string& entry_dir, std::string_view content_hash) {
  auto page = page_index_ids(entry_dir, content_hash);
  if (!page) return std::nullopt;
  // Every node id named by the page index needs its node file; a single missing file makes the
  // folder not valid.
  if (!std::all_of(page->node_ids.begin(), page->node_ids.end(),
                   [&](uint32_t id) { return fs::is_file(cache_layout::node_md_path(entry_dir, id)); })) {
    return std::nullopt;
  }
  return std::move(page->doc_id);
}

std::optional<PageIndexIds> page_index_ids(const std::string& entry_dir, std::string_view content_hash) {
  // An empty hash skips the folder-name check.
  if (!content_hash.empty()) {
    auto name = path::file_name(entry_dir);
    if (!name || *name != content_hash) return std::nullopt;
  }
  std::string page_path = path::join(entry_dir, cache_layout::kPageIndexRel);
  if (!fs::is_file(page_path)) return std::nullopt;
  auto page = document_json::read_document_json(page_path);
  // A page index that cannot be read or parsed makes the folder not valid rather than raising an
  // error.
  if (!page) return std::nullopt;
  const json::Value* structure = page->get("structure");
  if (structure == nullptr) return std::nullopt;
  PageIndexIds out;
  out.node_ids = document_json::node_file_ids(*structure);
  const json::Value* doc_id = page->get("id");
  const std::string* text = doc_id != nullptr ? doc_id->if_string() : nullptr;
  // An id that is not text leaves doc_id empty, and the folder can still be valid.
  if (text != nullptr) out.doc_id = *text;
  out.page = std::move(*page);
  return out;
}

}  // namespace tavik_indexer::pageindex::build
