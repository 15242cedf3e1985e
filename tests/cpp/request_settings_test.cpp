// Settings read once and pinned: a configure call landing while a run goes on changes what
// other threads read, never what the pinned thread reads.
#include "tavik_indexer/request_settings.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

namespace bm25 = tavik_indexer::bm25;
namespace analyzer = tavik_indexer::analyzer;
namespace paths = plenko_tools::paths;
namespace runtime = plenko_tools::runtime_config;
namespace tiktoken = tavik_indexer::tiktoken;

// Restores the records a test changes.
struct SettingsRestorer {
  // Each member takes its snapshot when the restorer is built, before the test changes anything.
  bm25::Bm25SearchConfig bm25 = bm25::search_snapshot();
  paths::PathConfig paths = paths::snapshot();
  runtime::RuntimeConfig runtime = runtime::snapshot();
  tiktoken::TiktokenConfig tokenizer = tiktoken::config_snapshot();
  // Writes every snapshot back when the test ends, including on an early ASSERT return, so later
  // tests start from the same settings.
  ~SettingsRestorer() {
    bm25::configure_search(bm25);
    paths::configure(paths);
    runtime::configure(runtime);
    // The tokenizer record is written back by storing through its lock rather than through a
    // configure call.
    tiktoken::config_lock().store(tokenizer);
  }
};

TEST(RequestSettings, PinnedThreadKeepsWhatItReadWhileOthersSeeTheChange) {
  SettingsRestorer restore;
  // The settings are read before any change and are then handed to the pin.
  const tavik_indexer::RequestSettings before = tavik_indexer::RequestSettings::read();
  // The checks below depend on English stemming being on at the start.
  ASSERT_TRUE(before.analyzer.stem_english);

  tavik_indexer::RequestSettings after_seen_pinned;
  bm25::Bm25SearchConfig seen_elsewhere;
  std::thread run([&] {
    const tavik_indexer::PinnedRequestSettings pin(before);
    // A configure call lands halfway through the run.
    bm25::Bm25SearchConfig changed = bm25::search_snapshot();
    changed.stem_language = "none";
    changed.index_dir = "/elsewhere";
    bm25::configure_search(changed);
    paths::PathConfig p = paths::snapshot();
    p.json_ext = ".jsn";
    paths::configure(p);
    runtime::RuntimeConfig r = runtime::snapshot();
    r.decomposed_score = 0.125;
    runtime::configure(r);
    tiktoken::TiktokenConfig t = tiktoken::config_snapshot();
    t.ordinary_only = !t.ordinary_only;
    tiktoken::config_lock().store(t);
    // A fresh thread holds no pin, so it reads the changed bm25 record; joining it at once
    // finishes its write before the run goes on.
    std::thread([&] { seen_elsewhere = bm25::search_snapshot(); }).join();
    after_seen_pinned = tavik_indexer::RequestSettings::read();
  });
  // Joining makes the values written by the run visible to the checks that follow.
  run.join();

  EXPECT_EQ(after_seen_pinned.bm25.index_dir, before.bm25.index_dir);
  EXPECT_EQ(after_seen_pinned.bm25.stem_language, before.bm25.stem_language);
  EXPECT_EQ(after_seen_pinned.analyzer, before.analyzer);
  EXPECT_EQ(after_seen_pinned.paths.json_ext, before.paths.json_ext);
  EXPECT_EQ(after_seen_pinned.runtime.decomposed_score, before.runtime.decomposed_score);
  EXPECT_EQ(after_seen_pinned.tokenizer.ordinary_only, before.tokenizer.ordinary_only);
  // Unpinned threads, and the pinned one once its pin is gone, read the new values.
  EXPECT_EQ(seen_elsewhere.index_dir, "/elsewhere");
  // The main thread was never pinned, so it reads the changed records.
  const tavik_indexer::RequestSettings now = tavik_indexer::RequestSettings::read();
  // Setting stem_language to "none" shows up as stem_english being off.
  EXPECT_FALSE(now.analyzer.stem_english);
  EXPECT_EQ(now.paths.json_ext, ".jsn");
  EXPECT_EQ(now.runtime.decomposed_score, 0.125);
}

TEST(RequestSettings, QueryAnalysisFollowsThePinnedAnalyzer) {
  SettingsRestorer restore;
  const tavik_indexer::RequestSettings stemming = tavik_indexer::RequestSettings::read();
  // With the starting settings the analyzer stems "running" to "run".
  ASSERT_EQ(analyzer::analyze_text("running"), std::vector<std::string>{"run"});
  bm25::Bm25SearchConfig plain = bm25::search_snapshot();
  plain.stem_language = "none";
  bm25::configure_search(plain);
  EXPECT_EQ(analyzer::analyze_text("running"), std::vector<std::string>{"running"});
  {
    const tavik_indexer::PinnedRequestSettings pin(stemming);
    EXPECT_EQ(analyzer::analyze_text("running"), std::vector<std::string>{"run"});
    EXPECT_TRUE(analyzer::analyzer_options_in_force().stem_english);
  }
  EXPECT_FALSE(analyzer::analyzer_options_in_force().stem_english);
}

}  // namespace
