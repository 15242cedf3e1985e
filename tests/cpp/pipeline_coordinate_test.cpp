// The coordinator: its two threads (outcomes in order, abnormal ends, refused threads) and the
// coordinated request over a small catalog and stand-in skills.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "bm25_search_fixture.h"
#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "tavik_indexer/cache/folders.h"
#include "tavik_indexer/paths.h"
#include "tavik_indexer/pipeline/coordinate.h"
#include "tavik_indexer/pipeline/thread_pair.h"
#include "tavik_indexer/pipeline/tools/tools_pipeline.h"
#include "tavik_indexer/token_enrichment.h"
#include "tavik_indexer/tool_entries.h"

namespace pipeline = tavik_indexer::pipeline;
using platform::Result;

namespace {

enum class Ends { value, error, panic };

Result<int> job(Ends how, int value, const char* error, std::atomic<int>& ran) {
  // The counter is bumped before the job decides how to end, so a thrown job still counts as
  // having run.
  ++ran;
  if (how == Ends::panic) throw std::runtime_error("boom");
  if (how == Ends::error) return platform::fail(error);
  return value;
}

}  // namespace

TEST(ThreadPair, FirstOutcomeDecidesFirst) {
  struct Case {
    Ends skills, tools;
    const char* expected;  // null: both values
  };
  // A skills error or throw decides the result whatever the tools side did; the tools outcome
  // shows only when skills gave a value.
  const Case cases[] = {
      {Ends::value, Ends::value, nullptr},
      {Ends::error, Ends::value, "skills failed"},
      {Ends::error, Ends::error, "skills failed"},
      {Ends::error, Ends::panic, "skills failed"},
      {Ends::panic, Ends::error, "skills BM25 coordinator thread panicked"},
      {Ends::panic, Ends::value, "skills BM25 coordinator thread panicked"},
      {Ends::value, Ends::error, "tools failed"},
      {Ends::value, Ends::panic, "tools BM25 coordinator thread panicked"},
  };
  for (const Case& c : cases) {
    std::atomic<int> ran = 0;
    auto r = pipeline::run_pair<int, int>(
        "skills", [&] { return job(c.skills, 1, "skills failed", ran); }, "tools",
        [&] { return job(c.tools, 2, "tools failed", ran); });
    // Two runs even when skills failed first shows the call waits for both jobs instead of
    // returning at the first failure.
    EXPECT_EQ(ran.load(), 2);  // both always ran to the end before the call returned
    if (c.expected) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.expected);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, (std::pair<int, int>(1, 2)));
    }
  }
}

TEST(ThreadPair, RefusedThreadJoinsWhatStarted) {
  for (int refuse_at : {1, 2}) for (bool out_of_memory : {false, true}) {
    int calls = 0;
    // Throws on the chosen start: 1 refuses the skills thread, 2 refuses the tools thread after
    // skills has started. Both bad_alloc and system_error must give the same message prefix.
    pipeline::ThreadStarter starter = [&](std::function<void()> body) {
      if (++calls == refuse_at) {
        if (out_of_memory) throw std::bad_alloc();
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      return std::thread(std::move(body));
    };
    std::atomic<int> ran = 0;
    auto r = pipeline::run_pair<int, int>(
        "skills", [&] { return job(Ends::value, 1, "", ran); }, "tools", [&] { return job(Ends::value, 2, "", ran); },
        starter);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with(refuse_at == 1 ? "could not start the skills BM25 coordinator thread: "
                                                     : "could not start the tools BM25 coordinator thread: "))
        << r.error();
    // refuse_at 1 leaves no job run; refuse_at 2 leaves the skills job run once and joined before
    // the error returns.
    EXPECT_EQ(ran.load(), refuse_at - 1);  // the skills job, when started, was joined
  }
}

TEST(ThreadPair, ValuesAreFreedOnTheThreadsThatBuiltThem) {
  // Each value records where it is freed; a job's work after it gave its value runs while
  // the caller still reads the value.
  struct Tracked {
    // Where the destructor records the id of the thread that freed the value.
    std::thread::id* freed_on;
    ~Tracked() { *freed_on = std::this_thread::get_id(); }
  };
  std::thread::id built_a, built_b, freed_a, freed_b;
  std::atomic<bool> caller_reading = false, after_ran_while_reading = false;
  {
    // The first job runs on a thread of its own (built_a differs from the caller's) and hands its
    // value over through deliver.
    pipeline::PairRun<std::shared_ptr<Tracked>, std::shared_ptr<Tracked>> run(
        "skills",
        [&](pipeline::Deliver<std::shared_ptr<Tracked>>& deliver) {
          built_a = std::this_thread::get_id();
          deliver(std::make_shared<Tracked>(&freed_a));
        },
        "tools");
    // The second job keeps running after deliver and waits until the caller is reading. wait must
    // therefore return once both values are delivered, not once the jobs have ended.
    run.start_second([&](pipeline::Deliver<std::shared_ptr<Tracked>>& deliver) {
      built_b = std::this_thread::get_id();
      deliver(std::make_shared<Tracked>(&freed_b));
      while (!caller_reading) std::this_thread::yield();
      after_ran_while_reading = true;
    });
    auto both = run.wait();
    ASSERT_TRUE(both.has_value()) << both.error();
    caller_reading = true;
    while (!after_ran_while_reading) std::this_thread::yield();
    EXPECT_NE(*both->first, nullptr);
    EXPECT_NE(*both->second, nullptr);
    // After release, the expectations show each value freed on the thread that built it, not on
    // the caller's.
    run.release();
  }
  EXPECT_NE(built_a, std::this_thread::get_id());
  EXPECT_EQ(freed_a, built_a);
  EXPECT_EQ(freed_b, built_b);
}

namespace {

namespace json = platform::json;
namespace policies = plenko_tools::policies;
namespace tools = tavik_indexer::pipeline::tools;
using bm25_search_fixture::FakeEntries;

// Two tools: get_weather has one required and two optional properties, and the second tool's name
// has an mcp__ prefix.
constexpr const char* kTools = R"([
  {"name": "get_weather", "description": "Get the weather for a city",
   "input_schema": {"type": "object", "required": ["city"], "properties": {
     "city": {"type": "string", "description": "City name"},
     "units": {"type": "string", "enum": ["celsius", "fahrenheit"], "description": "Temperature units"},
     "days": {"type": "integer", "description": "Forecast days"}}}},
  {"name": "mcp__github__create_issue", "description": "Create a GitHub issue",
   "input_schema": {"type": "object", "required": ["title"], "properties": {
     "title": {"type": "string", "description": "Issue title"},
     "labels": {"type": "array", "items": {"type": "string"}, "description": "Issue labels"}}}}
])";

struct Request {
  plenko_tools::build::CatalogIndex index;
  json::Value catalog;
  json::Array entries;
  policies::PolicyContext ctx;
  FakeEntries skills;

  Request() {
    // Scoring builds its indexes in memory, never under the real home folder.
    ::setenv(tavik_indexer::cache::kForceMemoryEnv, "1", 1);
    index = tavik_indexer::tool_entries::build_catalog_from_tools(json::parse(kTools)->as_array()).value();
    // The catalog JSON is built from the index's files and tools under the catalog prefix, the
    // form the pruning reads.
    catalog = tavik_indexer::token_enrichment::catalog_dict_with_tokens(index.files, index.tools,
                                                                        tavik_indexer::paths::catalog_prefix());
    // Optional properties are pruned for both system and mcp tools, which the "days" check below
    // depends on.
    ctx.system_policy = policies::ToolPolicy::prune_optional;
    ctx.mcp_policy = policies::ToolPolicy::prune_optional;
    // Each skill is given as numbered lines of text; the weather skill's words match the test
    // query.
    skills.add_skill("/e/weather", "weather", {{1, "Weather forecast units in celsius."}, {2, "Rain radar."}});
    skills.add_skill("/e/issues", "issues", {{1, "Label GitHub issues."}});
    entries = {bm25_search_fixture::entry("/e/weather", "weather"), bm25_search_fixture::entry("/e/issues", "issues")};
  }

  platform::Result<json::Value> coordinate(std::string_view query, const tavik_indexer::pipeline::ThreadStarter& start =
                                                                         tavik_indexer::pipeline::start_std_thread) {
    // A named default, not a temporary `{}`: GCC 12 warns that the temporary's item_kind may be
    // used uninitialized (-Wmaybe-uninitialized, a false positive).
    const tavik_indexer::pipeline::CoordinateBm25Options options;
    // The same catalog and the same context fill both of their parameter pairs, and default
    // options are used.
    return tavik_indexer::pipeline::coordinate_bm25_prune(entries, catalog, catalog, index, query, ctx, ctx, options,
                                                          skills.sources(), start);
  }
};

// The recomposed tools by name: retrieval leaves their order open.
json::Value tools_by_name(json::Value result) {
  // Sorts the inner tools array by name so two results compare regardless of retrieval order. The
  // result is taken by value, so the caller's copy is left unsorted.
  json::Array& list = result.as_object().find("tools")->as_array();
  std::sort(list.begin(), list.end(), [](const json::Value& a, const json::Value& b) {
    return a.get("name")->as_string() < b.get("name")->as_string();
  });
  return result;
}

}  // namespace

TEST(Coordinate, EqualsThePipelinesRunApart) {
  Request r;
  const std::string query = "temperature units in celsius";
  auto both = r.coordinate(query);
  ASSERT_TRUE(both.has_value()) << both.error();
  // The coordinated result holds exactly two keys, skills and tools.
  ASSERT_EQ(both->as_object().size(), 2u);

  // The skills half must equal a direct search with the same entries, query, sources and default
  // options.
  auto skills = tavik_indexer::pipeline::skills::search_skills_and_select(r.entries, query, {}, r.skills.sources());
  ASSERT_TRUE(skills.has_value());
  EXPECT_EQ(json::write_compact(*both->get("skills")), json::write_compact(*skills));

  auto alone = tools::prune_catalog_bm25_and_retrieve(r.catalog, r.catalog, r.index, query, r.ctx, r.ctx,
                                                      tools::PruneBm25Options::defaults());
  ASSERT_TRUE(alone.has_value());
  EXPECT_EQ(json::write_compact(tools_by_name(*both->get("tools"))),
            json::write_compact(tools_by_name(tools::prune_tools_result_to_json(std::move(*alone)))));
  // The query names "units": that optional property stays and "days" goes.
  for (const json::Value& tool : both->get("tools")->get("tools")->as_array()) {
    if (tool.get("name")->as_string() != "get_weather") continue;
    // Either spelling of the schema key is accepted, so the check holds whichever one the tool
    // carries.
    const json::Value* props = tool.get("input_schema") ? tool.get("input_schema") : tool.get("inputSchema");
    ASSERT_NE(props, nullptr);
    EXPECT_NE(props->get("properties")->get("units"), nullptr);
    EXPECT_EQ(props->get("properties")->get("days"), nullptr);
  }
}

TEST(Coordinate, SkillsFailureDecidesAndRefusedThreadsFail) {
  Request r;
  // The fake fails completing that skill, and its message comes back unchanged as the whole call's
  // error.
  r.skills.fail_complete = "/e/issues";
  auto failed = r.coordinate("weather");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "cannot complete /e/issues");

  r.skills.fail_complete.clear();
  int calls = 0;
  // Refusing the second start refuses the tools thread, and the error names it.
  auto refused = r.coordinate("weather", [&](std::function<void()> body) {
    if (++calls == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  });
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("could not start the tools BM25 coordinator thread: ")) << refused.error();
}
