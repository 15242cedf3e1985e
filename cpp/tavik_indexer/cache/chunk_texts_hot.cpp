#include <optional>
#include <span>

#include "platform/fs.h"
#include "platform/path.h"
#include "tavik_indexer/cache/hot.h"
#include "tavik_indexer/cache/skills_hot_group.h"

namespace tavik_indexer::cache {

using skills_group::ChunkFolder;
using skills_group::chunk_text_bytes;
using skills_group::SharedText;
using skills_group::skills_hot;
using skills_group::SkillsHotCaches;
using skills_group::written_since;

namespace {

// Adds texts read from the folder under `key` to its entry, making the entry when the folder
// has none (or had it evicted meanwhile). Returns a new entry the cache did not keep, for the
// caller to free after the lock. Called with the group's mutex held.
std::optional<ChunkFolder> store_chunk_texts(SkillsHotCaches& g, const std::string& key,
                                             std::span<const std::string* const> names,
                                             std::span<const SharedText* const> texts) {
  ChunkFolder* folder = g.chunk_bodies.find(key);
  if (folder == nullptr) {
    ChunkFolder made;
    size_t bytes = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      if (made.texts.insert_or_assign(*names[i], *texts[i]).second) bytes += chunk_text_bytes(*names[i], **texts[i]);
    }
    return g.chunk_bodies.insert(key, std::move(made), bytes);
  }
  size_t added = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    if (folder->texts.insert_or_assign(*names[i], *texts[i]).second) added += chunk_text_bytes(*names[i], **texts[i]);
  }
  if (folder->prepared != nullptr) {
    g.chunk_bodies.shrink(key, folder->prepared_bytes);
    folder->prepared.reset();
    folder->prepared_for.reset();
    folder->prepared_bytes = 0;
  }
  g.chunk_bodies.grow(key, added);
  return std::nullopt;
}

// Stores texts read from the folder `dir` since `mark` into its entry, unless this process
// wrote into the folder meanwhile (what was read may then be older than what the write stored).
void keep_read_texts(SkillsHotCaches& g, std::string_view dir, const std::string& key, WriteMark mark,
                     std::span<const std::string* const> names, std::span<const SharedText* const> texts) {
  const std::optional<size_t> slot = skills_group::slot_to_check(dir, mark);
  std::optional<ChunkFolder> not_kept;  // freed after the lock
  std::lock_guard held(g.lock);
  if (written_since(g, slot, mark)) return;
  not_kept = store_chunk_texts(g, key, names, texts);
}

bool same_owner(const std::weak_ptr<const json::Value>& a, const std::shared_ptr<const json::Value>& b) {
  return !a.owner_before(b) && !b.owner_before(a) && !a.expired();
}

}  // namespace

void replace_chunk_texts(const WrittenFolder& dir, const std::vector<std::pair<std::string, SharedText>>& texts) {
  std::unordered_map<std::string, SharedText> written;
  size_t bytes = 0;
  for (const auto& [name, text] : texts) {
    if (text == nullptr) continue;
    const size_t added = chunk_text_bytes(name, *text);
    if (written.insert_or_assign(name, text).second) bytes += added;
  }
  SkillsHotCaches& g = skills_hot();
  std::vector<ChunkFolder> replaced;  // freed after the lock
  std::vector<std::string> keys = skills_group::keys_naming(g, &SkillsHotCaches::chunk_bodies, dir,
                                                           [](const std::string& k) -> const std::string& { return k; });
  std::lock_guard held(g.lock);
  for (std::string& key : keys) {
    if (g.chunk_bodies.find(key) == nullptr) continue;  // evicted meanwhile
    ChunkFolder folder;
    folder.texts = written;
    if (auto old = g.chunk_bodies.insert(std::move(key), std::move(folder), bytes)) replaced.push_back(std::move(*old));
  }
}

std::shared_ptr<const PreparedChunks> find_prepared_chunks(std::string_view dir,
                                                                const std::shared_ptr<const json::Value>& document) {
  if (document == nullptr) return nullptr;
  const std::string key = path_key_text(dir);
  SkillsHotCaches& g = skills_hot();
  std::lock_guard held(g.lock);
  const ChunkFolder* folder = g.chunk_bodies.find(key);
  if (folder == nullptr || folder->prepared == nullptr || !same_owner(folder->prepared_for, document)) return nullptr;
  return folder->prepared;
}

void keep_prepared_chunks(std::string_view dir, const std::shared_ptr<const json::Value>& document,
                          std::shared_ptr<const PreparedChunks> prepared) {
  if (document == nullptr || prepared == nullptr) return;
  // The views and pointers, and the two strings; the texts are the folder's own.
  const size_t bytes = sizeof(PreparedChunks) + prepared->stored_id.size() + prepared->doc_path.size() +
                       prepared->chunk_ids.size() * (sizeof(uint32_t) + sizeof(SharedText) + sizeof(std::string_view));
  const std::string key = path_key_text(dir);
  SkillsHotCaches& g = skills_hot();
  std::lock_guard held(g.lock);
  ChunkFolder* folder = g.chunk_bodies.find(key);
  if (folder == nullptr) return;
  // Only texts the folder holds: a text read since would have dropped them.
  for (size_t i = 0; i < prepared->chunk_ids.size(); ++i) {
    // GCC 12 warns that "text" + std::string may memcpy overlapping bytes (-Wrestrict):
    // a false positive of its inlined std::string insert, which never overlaps here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    auto it = folder->texts.find("c" + std::to_string(prepared->chunk_ids[i]) + ".md");
#pragma GCC diagnostic pop
    if (it == folder->texts.end() || it->second != prepared->bodies[i]) return;
  }
  g.chunk_bodies.shrink(key, folder->prepared_bytes);
  folder->prepared = std::move(prepared);
  folder->prepared_for = document;
  folder->prepared_bytes = bytes;
  g.chunk_bodies.grow(key, bytes);
}

std::vector<SharedText> read_chunk_bodies(std::string_view dir, std::span<const std::string> names) {
  std::vector<SharedText> out(names.size());
  const std::string key = path_key_text(dir);
  SkillsHotCaches& g = skills_hot();
  std::vector<size_t> missing;
  WriteMark mark = 0;
  {
    std::lock_guard held(g.lock);
    mark = g.writes;
    const ChunkFolder* folder = g.chunk_bodies.find(key);
    for (size_t i = 0; i < names.size(); ++i) {
      if (folder != nullptr) {
        if (auto it = folder->texts.find(names[i]); it != folder->texts.end()) {
          out[i] = it->second;
          continue;
        }
      }
      missing.push_back(i);
    }
  }
  std::vector<const std::string*> read_names;
  std::vector<const SharedText*> read_texts;
  for (size_t i : missing) {
    auto text = platform::fs::read_text_file(platform::path::join(dir, names[i]));
    if (!text) continue;
    out[i] = std::make_shared<const std::string>(std::move(*text));
    read_names.push_back(&names[i]);
    read_texts.push_back(&out[i]);
  }
  if (!read_names.empty()) keep_read_texts(g, dir, key, mark, read_names, read_texts);
  return out;
}

Result<SharedText> read_chunk_body(const std::string& path) {
  // Keyed by the text before the last separator, which is all the entry needs: the file is
  // read at `path` itself.
  const size_t slash = path.rfind('/');
  const std::string_view dir = slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash);
  const std::string key = path_key_text(dir);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  SkillsHotCaches& g = skills_hot();
  WriteMark mark = 0;
  {
    std::lock_guard held(g.lock);
    mark = g.writes;
    if (const ChunkFolder* folder = g.chunk_bodies.find(key)) {
      if (auto it = folder->texts.find(name); it != folder->texts.end()) return it->second;
    }
  }
  auto text = platform::fs::read_text_file(path);
  if (!text) return platform::fail(std::move(text.error()));
  const SharedText body = std::make_shared<const std::string>(std::move(*text));
  const std::string* names[] = {&name};
  const SharedText* texts[] = {&body};
  keep_read_texts(g, dir, key, mark, names, texts);
  return body;
}

}  // namespace tavik_indexer::cache
