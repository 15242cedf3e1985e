// Handlers of the tools half of the request pipelines and of the coordinated request, which
// the pipeline table in pipeline_python.cpp lists at their positions. Interpreter lock
// required on entry; prune_catalog_bm25_and_retrieve, recompose_and_retrieve_tools and
// coordinate_bm25_prune release it once their arguments are converted, until the result is
// converted back (the first two with the path settings and runtime defaults read once, right
// after the conversion, for the whole run).
#pragma once

#include "platform/pyapi/pyapi.h"

namespace pipeline_python {

// prune_catalog_bm25_and_retrieve(catalog_data, build_catalog, catalog_index, query,
//                                 scoring_ctx, output_ctx, options=None)
PyObject* prune_catalog_bm25_and_retrieve_py(platform::pyapi::Args& a);
// recompose_and_retrieve_tools(data, build_catalog, catalog_index, post_rerank,
//                              post_rerank_scored, pinned, pipeline, scoring_ctx, output_ctx)
PyObject* recompose_and_retrieve_tools_py(platform::pyapi::Args& a);
// coordinate_bm25_prune(skills_entries, catalog_data, build_catalog, catalog_index, query,
//                       scoring_ctx, output_ctx, options=None)
PyObject* coordinate_bm25_prune_py(platform::pyapi::Args& a);
// classify_and_count_catalog(catalog_data, tools=None)
PyObject* classify_and_count_catalog_py(platform::pyapi::Args& a);

}  // namespace pipeline_python
