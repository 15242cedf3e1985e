/*
 * Turns the JSON array of registered skill entries into SkillEntryInput records. A local helper
 * reads a member only when it holds a string, and each kept record also remembers its index in the
 * array.
 */
#include "tavik_indexer/bm25_search/skill_entry.h"

namespace tavik_indexer::bm25_search {

namespace {

const std::string* string_member(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  return v == nullptr ? nullptr : v->if_string();
}

}  // namespace

// A value that is not an object, or lacks either required string, is skipped without an error, so
// positions can have gaps: for [entry, 5, entry] the records carry positions 0 and 2.
std::vector<SkillEntryInput> parse_entries(const json::Array& entries) {
  std::vector<SkillEntryInput> out;
  out.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const json::Object* o = entries[i].if_object();
    if (o == nullptr) continue;
    const std::string* entry_dir = string_member(*o, "entry_dir");
    const std::string* doc_id = string_member(*o, "doc_id");
    if (entry_dir == nullptr || doc_id == nullptr) continue;
    SkillEntryInput e;
    e.entry_dir = *entry_dir;
    e.doc_id = *doc_id;
    if (const std::string* s = string_member(*o, "source_path")) e.source_path = *s;
    if (const std::string* s = string_member(*o, "frontmatter")) e.frontmatter = *s;
    if (const std::string* s = string_member(*o, "cache_key")) e.cache_key = *s;
    const std::string* chunk_dir = string_member(*o, "bm25_chunk_dir");
    e.bm25_chunk_dir = chunk_dir != nullptr ? *chunk_dir : e.entry_dir;
    e.position = i;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace tavik_indexer::bm25_search
