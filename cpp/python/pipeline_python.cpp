// Python functions of the request pipelines. Registered in table order; error texts raise
// ValueError. The tools pipeline's functions come first and the coordinated request last.
#include "platform/pyapi/pyapi.h"
#include "python/pipeline_skills_python.h"
#include "python/pipeline_tools_python.h"
#include "python/registration.h"

namespace pipeline_python {

namespace {

namespace pyapi = platform::pyapi;

// Functions are registered in this order. Each signature string gives the Python name, its
// parameters and their defaults; every options parameter defaults to None, and
// classify_and_count_catalog's tools does too.
const pyapi::Function kPipelineFunctions[] = {
    pyapi::function<"prune_catalog_bm25_and_retrieve(catalog_data, build_catalog, catalog_index, query, "
                    "scoring_ctx, output_ctx, options=None)",
                    prune_catalog_bm25_and_retrieve_py>(),
    pyapi::function<"recompose_and_retrieve_tools(data, build_catalog, catalog_index, post_rerank, "
                    "post_rerank_scored, pinned, pipeline, scoring_ctx, output_ctx)",
                    recompose_and_retrieve_tools_py>(),
    pyapi::function<"classify_and_count_catalog(catalog_data, tools=None)", classify_and_count_catalog_py>(),
    pyapi::function<"search_skills_and_select(entries, query, options=None)", search_skills_and_select_py>(),
    pyapi::function<"build_skill_node_catalog(entries)", build_skill_node_catalog_py>(),
    pyapi::function<"coordinate_bm25_prune(skills_entries, catalog_data, build_catalog, catalog_index, query, "
                    "scoring_ctx, output_ctx, options=None)",
                    coordinate_bm25_prune_py>(),
};

}  // namespace

// Adds every entry of the table to the module and passes on the bool that add_functions returns.
bool register_functions(PyObject* module) { return pyapi::add_functions(module, kPipelineFunctions); }

}  // namespace pipeline_python
