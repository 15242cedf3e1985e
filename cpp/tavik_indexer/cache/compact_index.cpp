// The kept form of a skills index; see compact_index.h.
#include "tavik_indexer/cache/compact_index.h"

#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "platform/path.h"
#include "tavik_indexer/cache/hot.h"
#include "tavik_indexer/pageindex/cache_layout.h"
#include "tavik_indexer/pageindex/document_json.h"
#include "tavik_indexer/pageindex/front_header.h"
#include "tavik_indexer/pageindex/node_id.h"
#include "tavik_indexer/pageindex/tree.h"

namespace tavik_indexer::cache {

namespace {

namespace pi = pageindex;
namespace json = platform::json;
using Kind = RestoredFile::Kind;

constexpr std::string_view kNoChunks[] = {"chunks"};
constexpr std::string_view kNoChunksNoText[] = {"chunks", "text"};

// The JSON file of `kind`: `rest` with the structure as that kind writes it.
std::string json_file(Kind kind, json::Value doc, const json::Value& structure) {
  json::Value written = kind == Kind::ChunkIndex ? structure
                        : kind == Kind::PageIndex ? pi::tree::remove_fields(structure, kNoChunks)
                                                  : pi::tree::remove_fields(structure, kNoChunksNoText);
  doc.as_object().insert_or_assign("structure", std::move(written));
  std::string out;
  json::append_pretty(doc, out);
  out += '\n';
  return out;
}

// How the JSON file `text` is written again from the structure, if one of `kinds` gives its
// very bytes.
std::optional<RestoredFile> restorable_json(const std::string& key, const std::string& text,
                                            std::initializer_list<Kind> kinds, const json::Value& structure) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  json::Object rest = std::move(parsed->as_object());
  rest.erase("structure");
  // Kept as text (parsed, a small object costs several times its bytes) and checked as it will
  // be read back.
  std::string rest_text = json::write_compact(json::Value(std::move(rest)));
  auto rest_again = json::parse(rest_text);
  if (!rest_again) return std::nullopt;
  for (Kind kind : kinds) {
    if (json_file(kind, *rest_again, structure) == text) return RestoredFile{key, kind, 0, std::move(rest_text)};
  }
  return std::nullopt;
}

const std::string* node_text(const json::Value& node) {
  const json::Value* text = node.get("text");
  return text != nullptr && text->is_string() && !text->as_string().empty() ? &text->as_string() : nullptr;
}

// The nodes of the structure by id, an id found more than once mapped to null.
std::unordered_map<uint32_t, const json::Value*> nodes_by_id(const json::Value& structure) {
  std::vector<const json::Value*> nodes;
  pi::tree::visit_nodes(structure, nodes);
  std::unordered_map<uint32_t, const json::Value*> by_id;
  for (const json::Value* node : nodes) {
    auto [it, inserted] = by_id.try_emplace(pi::node_id::of_node(*node), node);
    if (!inserted) it->second = nullptr;
  }
  return by_id;
}

}  // namespace

size_t skills_index_bytes(const pi::SkillsIndex& index) {
  size_t n = sizeof(index);
  for (const auto& [key, text] : index.files) n += key.size() + text.size() + 96;
  for (const auto& [id, doc] : index.documents) {
    n += sizeof(doc) + 2 * id.size() + doc.path.size() + doc.doc_name.size() + json_bytes(doc.structure) +
         doc.frontmatter.value_or("").size() + doc.preamble.value_or("").size();
  }
  return n;
}

CompactSkillsIndex compact_skills_index(pi::SkillsIndex index) {
  CompactSkillsIndex kept;
  if (index.documents.size() == 1) {
    const std::string& doc_id = index.documents.begin()->first;
    const json::Value& structure = index.documents.begin()->second.structure;
    const std::string prefix = index.key_prefix(doc_id);
    std::vector<RestoredFile> restored;
    std::unordered_map<std::string, std::string> stubs;  // cut node files: key -> front header
    for (const auto& [key, text] : index.files) {
      const std::optional<std::string_view> name = platform::path::file_name(key);
      if (!name) continue;
      if (*name == pi::cache_layout::kChunkIndexName) {
        if (auto r = restorable_json(key, text, {Kind::ChunkIndex}, structure)) restored.push_back(std::move(*r));
      } else if (key == prefix + std::string(pi::cache_layout::kPageIndexRel)) {
        if (auto r = restorable_json(key, text, {Kind::PageIndexNoText, Kind::PageIndex}, structure)) {
          restored.push_back(std::move(*r));
        }
      }
    }
    for (const auto& [id, node] : nodes_by_id(structure)) {
      const std::string* body = node != nullptr ? node_text(*node) : nullptr;
      if (body == nullptr) continue;
      const std::string key = prefix + pi::cache_layout::node_md_rel(id);
      auto file = index.files.find(key);
      if (file == index.files.end() || file->second.size() <= body->size() || !file->second.ends_with(*body)) continue;
      std::string stub = file->second.substr(0, file->second.size() - body->size());
      // The reader takes a node's body from its text, and from the file only its token count.
      if (pi::retrieve::token_count_from_decomposed_frontmatter(stub) !=
          pi::retrieve::token_count_from_decomposed_frontmatter(file->second)) {
        continue;
      }
      restored.push_back(RestoredFile{key, Kind::NodeBody, id, std::string()});
      stubs.emplace(key, std::move(stub));
    }
    if (!restored.empty()) {
      pi::SkillsIndex reader = index;
      for (const RestoredFile& r : restored) {
        if (r.kind == Kind::NodeBody) {
          reader.files[r.key] = std::move(stubs[r.key]);
        } else {
          reader.files.erase(r.key);
        }
      }
      // The reader finds a document's files under the same key prefix.
      if (reader.key_prefix(doc_id) == prefix) {
        index = std::move(reader);
        kept.restored = std::move(restored);
      }
    }
  }
  kept.bytes = skills_index_bytes(index);
  for (const RestoredFile& r : kept.restored) kept.bytes += sizeof(r) + r.key.size() + r.rest.size();
  kept.reader = std::make_shared<const pi::SkillsIndex>(std::move(index));
  return kept;
}

pi::SkillsIndex whole_skills_index(const CompactSkillsIndex& kept) {
  pi::SkillsIndex whole = *kept.reader;
  if (kept.restored.empty()) return whole;
  const json::Value& structure = whole.documents.begin()->second.structure;
  const auto nodes = nodes_by_id(structure);
  for (const RestoredFile& r : kept.restored) {
    if (r.kind == Kind::NodeBody) {
      whole.files[r.key] += *node_text(*nodes.at(r.node_id));
    } else {
      whole.files[r.key] = json_file(r.kind, *json::parse(r.rest), structure);  // parses: checked when kept
    }
  }
  return whole;
}

}  // namespace tavik_indexer::cache
