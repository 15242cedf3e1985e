// The token functions: count_tokens, count_tokens_batch, count_json_tokens and
// configure_tokenizer_defaults. Library errors become ValueError.
#include "platform/pyapi/pyapi.h"
#include "python/registration.h"
#include "python/released.h"
#include "tavik_indexer/tiktoken/tiktoken.h"

namespace tokens_python {

namespace {

namespace pyapi = platform::pyapi;
namespace json = platform::json;
namespace tiktoken = tavik_indexer::tiktoken;
using pyapi::Args;

// The text is copied before the lock is released. Unlike the functions that use released, this
// call runs without pinned request settings.
PyObject* count_tokens_py(Args& a) {
  std::string text = a.str("text");
  auto n = pyapi::without_gil([&] { return tiktoken::count_tokens(text); });
  // A library failure becomes ValueError; otherwise the count is returned.
  return pyapi::ok_or_raise(n, PyExc_ValueError);
}

PyObject* count_tokens_batch_py(Args& a) {
  std::vector<std::string> texts = a.str_list("texts");
  auto counts = pyapi::without_gil([&] { return tiktoken::count_tokens_batch(texts); });
  return pyapi::ok_or_raise(counts, PyExc_ValueError);
}

PyObject* count_json_tokens_py(Args& a) {
  json::Value obj = a.json("obj");
  // count_json_tokens goes through released, so settings are pinned and a helper thread is used
  // when the stack is short. obj is emptied once it is counted.
  auto n = python::released([&] {
    auto counted = tiktoken::count_json_tokens(obj);
    obj = json::Value();
    return counted;
  });
  return pyapi::ok_or_raise(n, PyExc_ValueError);
}

// Holds the interpreter lock throughout, the encoder load included.
PyObject* configure_tokenizer_defaults_py(Args& a) {
  std::optional<std::string> encoding = a.opt_str("encoding");
  std::optional<std::string> allowed_special = a.opt_str("allowed_special");
  // Starting from the current snapshot means an omitted argument keeps its present setting.
  tiktoken::TiktokenConfig config = tiktoken::config_snapshot();
  if (encoding) config.encoding = std::move(*encoding);
  if (allowed_special) {
    // Only ASCII letters are lowered, so "None" and "NONE" set ordinary_only. Any other text, such
    // as "all", clears it.
    std::string lowered = *allowed_special;
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    config.ordinary_only = lowered == "none";
  }
  tiktoken::configure_and_refresh(std::move(config));
  return pyapi::none();
}

const pyapi::Function kTokenFunctions[] = {
    pyapi::function<"count_tokens(text)", count_tokens_py>(),
    pyapi::function<"count_tokens_batch(texts)", count_tokens_batch_py>(),
    pyapi::function<"count_json_tokens(obj)", count_json_tokens_py>(),
    pyapi::function<"configure_tokenizer_defaults(encoding=None, allowed_special=None)",
                    configure_tokenizer_defaults_py>(),
};

}  // namespace

bool register_functions(PyObject* module) { return pyapi::add_functions(module, kTokenFunctions); }

}  // namespace tokens_python
