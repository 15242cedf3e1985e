// Python functions of the BM25 scoring family: settings, catalog fingerprint, catalog
// scoring (with the interpreter lock released), the skills search (frontmatter gate, chunk
// search, budget selection) and the exp similarity of one raw score. Registered in table
// order by register_functions; error texts raise ValueError.
#include <cstdio>
#include <set>

#include "platform/pyapi/pyapi.h"
#include "python/conversions.h"
#include "python/registration.h"
#include "python/released.h"
#include "tavik_indexer/bm25/catalog_scoring.h"
#include "tavik_indexer/bm25/config.h"
#include "tavik_indexer/bm25_search/chunk_search.h"
#include "tavik_indexer/bm25_search/entry_folder_sources.h"
#include "tavik_indexer/bm25_search/frontmatter_gate.h"
#include "tavik_indexer/bm25_search/greedy_select.h"
#include "tavik_indexer/bm25_search/reconstruct_match.h"

namespace bm25_search_python {

namespace {

namespace pyapi = platform::pyapi;
namespace json = platform::json;
namespace bm25 = tavik_indexer::bm25;
namespace bm25_search = tavik_indexer::bm25_search;
using pyapi::Args;

using python::array_or_empty;

// A text in double quotes with backslash escapes for quotes, backslashes and control
// characters, as error messages show user input.
std::string quoted_for_message(std::string_view text) {
  // The text is read one byte at a time, so multi-byte UTF-8 passes through unchanged except for
  // the two-byte C1 sequences caught below.
  std::string out = "\"";
  char buf[16];
  for (size_t i = 0; i < text.size(); ++i) {
    // Taken as unsigned so bytes from 0x80 up compare as 128 to 255 rather than as negative
    // values.
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
          // C1 control characters (U+0080..U+009F).
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(text[i + 1]));
          out += buf;
          ++i;
        } else {
          // Every other byte, including other UTF-8 lead and continuation bytes, is copied as it
          // is.
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

PyObject* configure_bm25_defaults_py(Args& a) {
  // Starts from the current search settings, so only the arguments given replace fields and the
  // others keep their present values.
  bm25::Bm25SearchConfig cfg = bm25::search_snapshot();
  if (auto v = a.opt_str("index_dir")) cfg.index_dir = std::move(*v);
  if (auto v = a.opt_str("stem_language")) cfg.stem_language = std::move(*v);
  if (auto v = a.opt_str("stopwords")) cfg.stopwords = std::move(*v);
  if (auto v = a.opt_boolean("use_stopwords")) cfg.use_stopwords = *v;
  if (auto v = a.opt_f64("k1")) cfg.k1 = *v;
  if (auto v = a.opt_f64("b")) cfg.b = *v;
  if (auto v = a.opt_boolean("mmap")) cfg.mmap = *v;
  // The merged copy replaces the whole search configuration in one step.
  bm25::configure_search(cfg);
  return pyapi::none();
}

PyObject* bm25_catalog_fingerprint_py(Args& a) {
  json::Value data = a.json("data");
  // Runs with the interpreter lock released; data was converted from Python before, so nothing
  // inside touches a Python object.
  const std::string fingerprint = python::released([&] {
    std::string hex = bm25::catalog_fingerprint(bm25::collect_catalog_documents(data).docs);
    // Resetting data here frees the converted catalog while the lock is still released, instead of
    // at function exit with the lock held.
    data = json::Value();
    return hex;
  });
  return pyapi::to_py(fingerprint);
}

PyObject* bm25_score_catalog_py(Args& a) {
  const std::string query = a.str("query");
  bm25::CatalogScoreOptions options;
  // Thresholds that are not given stay empty optionals.
  options.prune_json_threshold = a.opt_f64("prune_json_threshold");
  options.prune_md_threshold = a.opt_f64("prune_md_threshold");
  options.prune_enums = a.boolean("prune_enums");
  const std::string normalize = a.str("json_normalize");
  if (normalize == "min_max") {
    options.json_normalize = bm25::ScoreNormalization::min_max;
  } else if (normalize == "exp_similarity") {
    options.json_normalize = bm25::ScoreNormalization::exp_similarity;
  } else {
    // Any other text raises ValueError naming the rejected value, quoted so that control
    // characters stay visible in the message.
    pyapi::raise(PyExc_ValueError,
                 "json_normalize must be 'min_max' or 'exp_similarity', got " + quoted_for_message(normalize));
  }
  // Markdown scores always use min-max; only the json normalization can be chosen.
  options.md_normalize = bm25::ScoreNormalization::min_max;
  json::Value data = a.json("data");
  // Scores data in place without the interpreter lock; a failure's error text is raised as
  // ValueError.
  auto scored = python::released([&] { return bm25::score_catalog_in_place(data, query, options); });
  if (!scored) pyapi::raise(PyExc_ValueError, scored.error());
  // The scored data is converted to Python before it is freed, because the result carries it.
  PyObject* result = pyapi::to_py(data);
  // Freeing a large catalog takes a while and needs no Python; let other threads run.
  pyapi::without_gil([&] { bm25::free_catalog(data); });
  return result;
}

PyObject* bm25_frontmatter_gate_py(Args& a) {
  const std::string query = a.str("query");
  const double upper_limit = a.f64("upper_limit");
  const json::Array entries = array_or_empty(a.json("entries"));
  auto gate = bm25_search::bm25_frontmatter_gate(entries, query, upper_limit);
  if (!gate) pyapi::raise(PyExc_ValueError, gate.error());
  json::Array excluded;
  excluded.reserve(gate->excluded.size());
  // Each excluded pair becomes an object whose keys are added in sorted order, doc_id before
  // entry_dir.
  for (const auto& [entry_dir, doc_id] : gate->excluded) {
    json::Object pair;
    pair.push_back_sorted("doc_id", doc_id);
    pair.push_back_sorted("entry_dir", entry_dir);
    excluded.push_back(std::move(pair));
  }
  // Keys again in sorted order: "excluded" before "trace".
  json::Object result;
  result.push_back_sorted("excluded", std::move(excluded));
  result.push_back_sorted("trace", std::move(gate->trace));
  return pyapi::to_py(json::Value(std::move(result)));
}

// The exclusion set a caller gives: (entry_dir, doc_id) of each object of a list, a member
// that is not a string read as the empty text.
std::set<bm25_search::SkillKey> exclusion_set(const json::Value& excluded) {
  std::set<bm25_search::SkillKey> out;
  const json::Array* items = excluded.if_array();
  // Anything other than a list gives an empty set, and items that are not objects are skipped
  // below.
  if (items == nullptr) return out;
  for (const json::Value& item : *items) {
    if (!item.is_object()) continue;
    const json::Value* entry_dir = item.get("entry_dir");
    const json::Value* doc_id = item.get("doc_id");
    // The set drops repeated pairs; an item lacking both members adds the pair of two empty texts.
    out.emplace(entry_dir != nullptr && entry_dir->is_string() ? entry_dir->as_string() : std::string(),
                doc_id != nullptr && doc_id->is_string() ? doc_id->as_string() : std::string());
  }
  return out;
}

PyObject* bm25_search_skill_chunks_py(Args& a) {
  const std::string query = a.str("query");
  const double threshold = a.f64("threshold");
  const json::Array entries = array_or_empty(a.json("entries"));
  PyObject* excluded_arg = a.get("excluded");
  // An absent or None excluded argument means no exclusions; only otherwise is it converted and
  // read by exclusion_set.
  const std::set<bm25_search::SkillKey> excluded = excluded_arg == nullptr || excluded_arg == Py_None
                                                       ? std::set<bm25_search::SkillKey>()
                                                       : exclusion_set(a.json("excluded"));
  // The search runs without the interpreter lock; on success its JSON is taken out, and an error
  // text becomes a failed Result that ok_or_raise raises as ValueError.
  auto found = python::released([&]() -> platform::Result<json::Value> {
    auto r = bm25_search::search_skill_chunks(entries, query, threshold, excluded, bm25_search::entry_folder_sources());
    if (!r) return platform::fail(r.error());
    return r->take_json();
  });
  return pyapi::ok_or_raise(found, PyExc_ValueError);
}

// Converts one raw score with exp_similarity while holding the interpreter lock.
PyObject* exp_similarity_py(Args& a) { return pyapi::to_py(bm25::exp_similarity(a.f64("raw"))); }

PyObject* batch_reconstruct_skill_matches_py(Args& a) {
  // Runs with the interpreter lock held; a reconstruction error raises ValueError, and otherwise
  // each match is converted with to_json in order.
  const json::Array groups = array_or_empty(a.json("groups"));
  auto matches = bm25_search::batch_reconstruct_skill_matches(groups);
  if (!matches) pyapi::raise(PyExc_ValueError, matches.error());
  json::Array out;
  out.reserve(matches->size());
  for (const bm25_search::SkillMatch& m : *matches) out.push_back(m.to_json());
  return pyapi::to_py(json::Value(std::move(out)));
}

PyObject* greedy_select_skill_items_py(Args& a) {
  const std::string item_kind = a.str("item_kind");
  const int64_t max_tokens = a.i64("max_tokens");
  // survivors is moved into the selection inside the released block, so it must not be read after
  // that call.
  json::Array survivors = array_or_empty(a.json("survivors"));
  auto selected = python::released([&]() -> platform::Result<json::Value> {
    auto r = bm25_search::greedy_select_skill_items(std::move(survivors), item_kind, max_tokens,
                                                    bm25_search::reconstruct_with_loaded_indexes(bm25_search::Unloadable::fail));
    if (!r) return platform::fail(r.error());
    return r->take_json();
  });
  return pyapi::ok_or_raise(selected, PyExc_ValueError);
}

// In registration order.
const pyapi::Function kFunctions[] = {
    pyapi::function<"configure_bm25_defaults(index_dir=None, stem_language=None, stopwords=None, "
                    "use_stopwords=None, k1=None, b=None, mmap=None)",
                    configure_bm25_defaults_py>(),
    pyapi::function<"bm25_catalog_fingerprint(data)", bm25_catalog_fingerprint_py>(),
    pyapi::function<"bm25_score_catalog(data, query, prune_json_threshold=None, prune_md_threshold=None, "
                    "prune_enums=True, json_normalize=\"min_max\")",
                    bm25_score_catalog_py>(),
    pyapi::function<"bm25_frontmatter_gate(entries, query, upper_limit=0.4)", bm25_frontmatter_gate_py>(),
    pyapi::function<"bm25_search_skill_chunks(entries, query, threshold=0.5, excluded=None)",
                    bm25_search_skill_chunks_py>(),
    pyapi::function<"exp_similarity(raw)", exp_similarity_py>(),
    pyapi::function<"batch_reconstruct_skill_matches(groups)", batch_reconstruct_skill_matches_py>(),
    pyapi::function<"greedy_select_skill_items(survivors, item_kind=\"node\", max_tokens=0)",
                    greedy_select_skill_items_py>(),
};

}  // namespace

// Adds the table's functions to the module in table order and returns the result of add_functions.
bool register_functions(PyObject* module) { return pyapi::add_functions(module, kFunctions); }

}  // namespace bm25_search_python
