// The cohesion chunker's Python function: bm25_cohesion_chunk(text, config). A config of
// None or one that is not an object means the defaults; an invalid one raises ValueError with
// its validation text. Holds the interpreter lock throughout.
#include "platform/pyapi/pyapi.h"
#include "python/registration.h"
#include "tavik_indexer/bm25_cohesion/chunker.h"

namespace bm25_cohesion_python {

namespace {

namespace pyapi = platform::pyapi;
namespace json = platform::json;
namespace coh = tavik_indexer::bm25_cohesion;
using pyapi::Args;

PyObject* bm25_cohesion_chunk_py(Args& a) {
  const std::string text = a.str("text");
  const coh::Bm25CohesionConfig config = coh::Bm25CohesionConfig::from_partial(a.json("config"));
  auto chunker = coh::Bm25CohesionChunker::create(config);
  if (!chunker) pyapi::raise(PyExc_ValueError, chunker.error());
  json::Array chunks;
  for (const coh::CohesionChunk& c : chunker->chunk(text)) chunks.push_back(c.to_value());
  return pyapi::to_py(json::Value(std::move(chunks)));
}

const pyapi::Function kFunctions[] = {
    pyapi::function<"bm25_cohesion_chunk(text, config)", bm25_cohesion_chunk_py>(),
};

}  // namespace

bool register_functions(PyObject* module) { return pyapi::add_functions(module, kFunctions); }

}  // namespace bm25_cohesion_python
