// Stand-in skill sources for the skills-search tests: entry folders held in memory.
//
// Each skill has a merged document (its "id", "path" and "structure") and chunk files under
// its chunk folder. A reconstruction is "# {doc_id}" followed by the requested chunks'
// bodies; the calls are logged so tests can see what was asked for.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/json/parse.h"
#include "platform/path.h"
#include "tavik_indexer/bm25_search/skill_sources.h"
#include "tavik_indexer/tiktoken/count.h"

namespace bm25_search_fixture {

namespace bs = tavik_indexer::bm25_search;
namespace json = platform::json;

// Keeps skill documents, chunk files and a call log in memory and hands them out as SkillSources
// callbacks. The callbacks capture this, so the object must outlive the sources, and later edits
// to its maps are seen by later calls.
struct FakeEntries {
  std::map<std::string, json::Value> documents;  // entry_dir + "|" + chunk_dir -> merged document
  std::map<std::string, std::string> files;      // path -> text
  std::vector<std::string> log;                  // "complete <entry>", "rebuild <entry>|<doc>:<ids>"
  std::string fail_complete;                     // entry_dir whose completion fails

  // A skill whose document `doc_id` lists `chunks` (id -> body) under one root node.
  void add_skill(const std::string& entry_dir, const std::string& doc_id, std::map<int64_t, std::string> chunks,
                 const std::string& chunk_dir = "") {
    // Chunk files and the document key use the chunk folder when one is given, else the entry
    // folder, so lookups must pass that same folder.
    const std::string folder = chunk_dir.empty() ? entry_dir : chunk_dir;
    json::Array refs;
    for (const auto& [id, body] : chunks) {
      json::Object ref;
      ref.insert_or_assign("chunk_id", id);
      refs.push_back(std::move(ref));
      // Ids pass through uint32 for the file name, so -1 becomes c4294967295.md; each body gets a
      // frontmatter header in front.
      files[folder + "/c" + std::to_string(static_cast<uint32_t>(id < 0 ? -1 : id)) + ".md"] =
          "---\ntoken_count: 3\n---\n" + body;
    }
    json::Object root;
    root.insert_or_assign("chunks", std::move(refs));
    root.insert_or_assign("node_id", 1u);
    json::Object doc;
    doc.insert_or_assign("id", doc_id);
    // Tests see this path as the file path when an entry's source_path is empty.
    doc.insert_or_assign("path", "/src/" + doc_id + ".md");
    doc.insert_or_assign("structure", json::Array{json::Value(std::move(root))});
    documents[entry_dir + "|" + folder] = std::move(doc);
  }

  bs::SkillSources sources() {
    bs::SkillSources s;
    s.complete_entry = [this](const bs::SkillEntryInput& e) -> platform::Result<void> {
      // The call is logged before the failure check, so a failing entry still shows in the log.
      log.push_back("complete " + e.entry_dir);
      if (e.entry_dir == fail_complete) return platform::fail("cannot complete " + e.entry_dir);
      return {};
    };
    s.merged_document = [this](std::string_view entry_dir, std::string_view chunk_dir)
        -> platform::Result<std::shared_ptr<const json::Value>> {
      auto it = documents.find(std::string(entry_dir) + "|" + std::string(chunk_dir));
      // An entry with no stored document fails here; each success hands out a new copy of the
      // stored value.
      if (it == documents.end()) return platform::fail("no page index");
      return std::make_shared<const json::Value>(it->second);
    };
    s.chunk_bodies = [this](std::string_view dir, std::span<const std::string> names) {
      std::vector<std::shared_ptr<const std::string>> out;
      for (const std::string& name : names) {
        auto it = files.find(platform::path::join(dir, name));
        // A missing file leaves nullptr in its slot, so the result stays aligned with names.
        out.push_back(it == files.end() ? nullptr : std::make_shared<const std::string>(it->second));
      }
      return out;
    };
    s.reconstruct_chunks = [this](std::string_view entry_dir, std::string_view doc_id, std::string_view chunk_dir,
                                  std::span<const int64_t> ids) -> platform::Result<std::string> {
      // The log line joins the ids with commas, e.g. "rebuild /e/pdf|pdf:1".
      std::string entry = std::string(entry_dir) + "|" + std::string(doc_id) + ":";
      std::string markdown = "# " + std::string(doc_id);
      for (size_t i = 0; i < ids.size(); ++i) {
        entry += (i ? "," : "") + std::to_string(ids[i]);
        auto it = files.find(std::string(chunk_dir) + "/c" + std::to_string(ids[i]) + ".md");
        if (it != files.end()) markdown += "\n" + std::string(bs::strip_frontmatter(it->second));
      }
      // Logging comes before the "missing" check, so a failed rebuild is still recorded.
      log.push_back("rebuild " + entry);
      if (doc_id == "missing") return platform::fail("Document missing not found");
      return markdown;
    };
    s.match_builder = [this]() -> bs::MatchBuilder { return [this](const bs::MatchRequest& r)
        -> platform::Result<std::optional<bs::SkillMatch>> {
      std::string entry = std::string(r.entry_dir) + "|" + std::string(r.doc_id) + ":";
      std::string markdown = "# " + std::string(r.doc_id);
      for (size_t i = 0; i < r.item_ids.size(); ++i) {
        entry += (i ? "," : "") + r.item_ids[i];
        auto it = files.find(std::string(r.bm25_chunk_dir) + "/c" + r.item_ids[i] + ".md");
        if (it != files.end()) markdown += "\n" + std::string(bs::strip_frontmatter(it->second));
      }
      log.push_back("select " + entry);
      bs::SkillMatch m;
      m.doc_id = r.doc_id;
      m.entry_dir = r.entry_dir;
      m.file_path = r.file_path;
      // The name falls back to the document id when there is no frontmatter or no name is found in
      // it.
      m.name = r.frontmatter ? bs::name_from_frontmatter(*r.frontmatter).value_or(std::string(r.doc_id))
                             : std::string(r.doc_id);
      m.markdown = markdown;
      m.score = r.score;
      // A failed token count gives 1 instead of an error.
      m.token_count = tavik_indexer::tiktoken::count_tokens(markdown).value_or(1);
      return std::optional(std::move(m));
    }; };
    return s;
  }
};

inline json::Value entry(const std::string& entry_dir, const std::string& doc_id, const char* frontmatter = nullptr) {
  json::Object o;
  o.insert_or_assign("entry_dir", entry_dir);
  o.insert_or_assign("doc_id", doc_id);
  // Each entry claims a SKILL.md inside its folder; frontmatter is added only when given.
  o.insert_or_assign("source_path", entry_dir + "/SKILL.md");
  if (frontmatter != nullptr) o.insert_or_assign("frontmatter", frontmatter);
  return o;
}

}  // namespace bm25_search_fixture
