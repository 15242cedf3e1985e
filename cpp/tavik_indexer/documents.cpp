// Schema document text; see documents.h.
#include "tavik_indexer/documents.h"

#include "tavik_indexer/json_util.h"

namespace tavik_indexer::documents {

namespace json = platform::json;

void extract_level_info_value(const json::Value& value, std::vector<std::string>& lines) {
  // An array gives no line of its own; each element is visited in order.
  if (const json::Array* a = value.if_array()) {
    for (const json::Value& v : *a) extract_level_info_value(v, lines);
    return;
  }
  const json::Object* o = value.if_object();
  // A scalar that is not inside an object gives nothing.
  if (o == nullptr) return;
  // A description that is not text adds no line, but the object's members are still walked below.
  if (const json::Value* desc = o->find("description"); desc != nullptr && desc->is_string()) {
    std::string line = desc->as_string();
    if (const json::Value* def = o->find("default"); def != nullptr && !def->is_null()) {
      line += "; Default: ";
      line += json_util::value_to_string(*def);
    }
    if (const json::Value* options = o->find("enum"); options != nullptr && options->is_array() &&
                                                      !options->as_array().empty()) {
      line += "; Options: ";
      bool first = true;
      for (const json::Value& v : options->as_array()) {
        if (!first) line += ", ";
        first = false;
        line += json_util::value_to_string(v);
      }
    }
    lines.push_back(std::move(line));
  }
  // Every member is recursed into, including "default" and "enum", so objects nested in them can
  // add lines of their own.
  for (const auto& [key, child] : *o) extract_level_info_value(child, lines);
}

std::optional<std::string> extract_document_text(const json::Value& value) {
  std::vector<std::string> lines;
  extract_level_info_value(value, lines);
  // When no line was found, the result is none rather than an empty text.
  if (lines.empty()) return std::nullopt;
  std::string text = std::move(lines.front());
  for (size_t i = 1; i < lines.size(); ++i) {
    text += '\n';
    text += lines[i];
  }
  return text;
}

}  // namespace tavik_indexer::documents
