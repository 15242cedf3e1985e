// The retrieval store shared between requests: a request's layer over it, the store a shared
// index builds once per path settings, and settings pinned on a thread for a run.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "platform/settings_record.h"
#include "plenko_tools/paths.h"
#include "plenko_tools/retrieve/decomposed_catalog.h"
#include "plenko_tools/retrieve/recompose.h"
#include "plenko_tools/retrieve/retrieve_options.h"
#include "plenko_tools/retrieve/shared_catalog_index.h"

namespace json = platform::json;
namespace retrieve = plenko_tools::retrieve;
namespace paths = plenko_tools::paths;

namespace {

// Parses a JSON literal; a failure is recorded against the text and a default Value is returned.
json::Value J(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// Root chunk of tool "w": an object schema in which "city" is required.
constexpr std::string_view kRoot =
    R"({"id":"w","name":"w","inputSchema":{"type":"object","required":["city"],"properties":{"city":{"type":"string"}}}})";
// Property chunk of the same tool adding "units", an enum of two strings.
constexpr std::string_view kUnits =
    R"({"id":"w","name":"w","inputSchema":{"properties":{"units":{"type":"string","enum":["c","f"]}}}})";

// Two files lie under the default decomposed prefix and one under "other/". The stores built from
// this index therefore hold 2 or 1 entries depending on the prefix setting.
plenko_tools::build::CatalogIndex weather_index() {
  plenko_tools::build::CatalogIndex index;
  index.files.insert_or_assign("schemas/decomposed/w.json", std::string(kRoot));
  index.files.insert_or_assign("schemas/decomposed/w/units.json", std::string(kUnits));
  index.files.insert_or_assign("other/w.json", std::string(kRoot));
  return index;
}

// Catalog data whose "json" items name the two chunks, the units chunk with its own content.
json::Value request_data(std::string_view units_content) {
  // The JSON is built by joining strings. Its file paths carry a "catalog/" prefix that the store
  // resolves back to its own keys.
  return J(std::string(R"({"json":[{"file_path":"catalog/schemas/decomposed/w.json","content":)") +
           std::string(kRoot) + R"(},{"file_path":"catalog/schemas/decomposed/w/units.json","content":)" +
           std::string(units_content) + "}]}");
}

// Each pass runs the same retrieval once against a flat store and once against a layer over a
// shared base. It compares the results, the sizes and the units entry, and checks that the base's
// units text did not change.
TEST(RetrieveSharedIndex, RequestLayerAnswersAsAFlatCopyAndLeavesTheBaseAlone) {
  const auto base = retrieve::DecomposedCatalog::from_catalog_index(weather_index());
  const std::string base_text = json::write_compact(*base.get_json("schemas/decomposed/w/units.json"));
  const retrieve::RetrieveOptions options;
  // The survivors' units chunk equal to the base's, then different from it.
  for (std::string_view units : {kUnits, std::string_view(R"({"inputSchema":{"properties":{"units":{"type":"integer"}}}})")}) {
    const json::Value data = request_data(units);
    retrieve::DecomposedCatalog flat = retrieve::DecomposedCatalog::from_catalog_index(weather_index());
    // The layer keeps the address of base, so base is declared before the loop and outlives every
    // layer.
    retrieve::DecomposedCatalog layer(&base);
    const json::Array want = retrieve::retrieve_core_with_data_survivors(data, flat, options);
    const json::Array got = retrieve::retrieve_core_with_data_survivors(data, layer, options);
    EXPECT_EQ(json::write_compact(json::Value(got)), json::write_compact(json::Value(want)));
    // A layer's size counts base entries it does not hide plus its own, which matches a flat store
    // built from the same index.
    EXPECT_EQ(layer.size(), flat.size());
    EXPECT_EQ(json::write_compact(*layer.get_json("schemas/decomposed/w/units.json")),
              json::write_compact(*flat.get_json("schemas/decomposed/w/units.json")));
    EXPECT_EQ(json::write_compact(*base.get_json("schemas/decomposed/w/units.json")), base_text);
  }
  retrieve::DecomposedCatalog layer(&base);
  // Resolution ignores whatever precedes "schemas/decomposed/" and finds the key through the base.
  EXPECT_EQ(layer.resolve_key("anything/schemas/decomposed/w.json"), "schemas/decomposed/w.json");
  layer.insert("x.json", J("{}"));
  size_t visited = 0;
  layer.for_each_entry([&](const std::string&, const json::Value&) { ++visited; });
  // A new key adds one visit to the base's entries: 2 + 1 = 3.
  EXPECT_EQ(visited, base.size() + 1);
}

// Borrowed entries answer like owned ones: they hide the base, give way to later inserts of
// either kind, move with take_all and are visited once.
TEST(RetrieveSharedIndex, BorrowedEntriesActAsOwnedOnes) {
  const auto base = retrieve::DecomposedCatalog::from_catalog_index(weather_index());
  const std::string units_key = "schemas/decomposed/w/units.json";
  const json::Value mine = J(R"({"inputSchema":{"properties":{"units":{"type":"integer"}}}})");
  const json::Value other = J(R"({"other":true})");
  // Gives "-" for a missing key, so absence compares as plain text.
  auto text_at = [](const retrieve::DecomposedCatalog& c, std::string_view key) {
    const json::Value* v = c.get_json(key);
    return v == nullptr ? std::string("-") : json::write_compact(*v);
  };
  auto count = [](const retrieve::DecomposedCatalog& c) {
    size_t n = 0;
    c.for_each_entry([&](const std::string&, const json::Value&) { ++n; });
    return n;
  };

  retrieve::DecomposedCatalog layer(&base);
  // Borrowed entries refer to mine and other, which are declared before every store that holds
  // them.
  layer.insert_borrowed(units_key, mine);
  layer.insert_borrowed("new.json", other);
  EXPECT_EQ(text_at(layer, units_key), json::write_compact(mine));
  EXPECT_EQ(text_at(base, units_key), json::write_compact(J(kUnits)));
  EXPECT_EQ(layer.resolve_key("catalog/" + units_key), units_key);
  // The units entry hides the base's without adding to the count, and "new.json" adds one: 2 + 1.
  EXPECT_EQ(layer.size(), base.size() + 1);
  EXPECT_EQ(count(layer), base.size() + 1);

  layer.insert_copy(units_key, other);  // an owned copy replaces the borrowed entry
  EXPECT_EQ(text_at(layer, units_key), json::write_compact(other));
  layer.insert_borrowed(units_key, mine);  // and a borrowed one the owned copy
  EXPECT_EQ(text_at(layer, units_key), json::write_compact(mine));
  EXPECT_EQ(count(layer), base.size() + 1);

  // Taker already owns a "new.json". The borrowed one moved in from layer replaces it, and the
  // units entry moves with it.
  retrieve::DecomposedCatalog taker(&base);
  taker.insert("new.json", J("[]"));
  taker.take_all(std::move(layer));
  EXPECT_EQ(text_at(taker, units_key), json::write_compact(mine));
  EXPECT_EQ(text_at(taker, "new.json"), json::write_compact(other));
  EXPECT_EQ(count(taker), base.size() + 1);
  // A later owned insert again replaces the moved entry, and the count stays at 3.
  taker.insert("new.json", J("[]"));
  EXPECT_EQ(text_at(taker, "new.json"), "[]");
  EXPECT_EQ(count(taker), base.size() + 1);
}

TEST(RetrieveSharedIndex, StoreBuiltOncePerPathSettingsEvenFromManyThreads) {
  const auto shared = std::make_shared<const retrieve::SharedCatalogIndex>(weather_index());
  paths::PathConfig cfg;  // the defaults
  std::vector<std::shared_ptr<const retrieve::DecomposedCatalog>> seen(8);
  std::vector<std::thread> threads;
  // Eight threads ask for the store of the same settings at once; all must receive the same
  // object.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = shared->store(cfg); });
  for (std::thread& t : threads) t.join();
  for (const auto& store : seen) EXPECT_EQ(store.get(), seen.front().get());
  EXPECT_EQ(seen.front()->size(), 2u);

  paths::PathConfig other = cfg;
  other.decomposed_prefix = "other/";
  // A different decomposed prefix yields a separate store holding only the "other/" file.
  const auto elsewhere = shared->store(other);
  EXPECT_NE(elsewhere.get(), seen.front().get());
  EXPECT_TRUE(elsewhere->has_json("other/w.json"));
  EXPECT_EQ(elsewhere->size(), 1u);
  // Asking again with the first settings returns the first store, so stores for both settings are
  // kept side by side.
  EXPECT_EQ(shared->store(cfg).get(), seen.front().get());

  // A plain index is read where it is; its store is the caller's own each time.
  const plenko_tools::build::CatalogIndex plain = weather_index();
  const retrieve::IndexRef ref(plain);
  EXPECT_EQ(&ref.index(), &plain);
  // Both temporaries stay alive until the end of the full expression, so equal addresses could
  // only mean a shared store; each call builds a new one.
  EXPECT_NE(ref.store().get(), ref.store().get());
}

TEST(RetrieveSharedIndex, PinnedSettingsHoldOnTheirThreadOnly) {
  platform::SettingsRecord<std::string> record;
  record.store("first");
  {
    // The pin fixes this thread's snapshot at "first" while it is in scope.
    platform::SettingsRecord<std::string>::Pin pin(record.snapshot());
    record.store("second");
    EXPECT_EQ(record.snapshot(), "first");
    std::string elsewhere;
    // Another thread is not pinned and sees the latest stored value.
    std::thread([&] { elsewhere = record.snapshot(); }).join();
    EXPECT_EQ(elsewhere, "second");
    {
      // An inner pin takes precedence; when it is destroyed, the outer pin's value is in force
      // again.
      platform::SettingsRecord<std::string>::Pin inner("inner");
      EXPECT_EQ(record.snapshot(), "inner");
    }
    EXPECT_EQ(record.snapshot(), "first");
  }
  // With every pin gone, this thread sees the stored "second".
  EXPECT_EQ(record.snapshot(), "second");
}

}  // namespace
