/*
 * Checks loading and saving of the application config against real files in a temporary directory.
 * Most cases write bytes to the path, call load_config, then compare the record, the file on disk,
 * the copies set aside and the log. Two kinds of bad input are kept apart: a bad holding, target
 * or look costs only that value and a warning, while an unreadable file or number sends the whole
 * file aside and puts the defaults in its place. The saving cases compare exact bytes and check
 * that a refused or failed save leaves the earlier file as it was. The conversion helpers are
 * called directly at the end.
 */
#include "base/config.h"
#include "base/logging.h"
#include "platform/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// The exact bytes a save of the default record must give, with no newline after the last brace.
// Theme, text size and mini chart are absent because they are written only when they differ from
// their defaults. Several tests compare whole files with this text, so a change of layout or key
// order shows up in all of them.
const std::string DEFAULT_FILE =
    "{\n"
    "  \"watchlist\": [\n"
    "    {\n"
    "      \"code\": \"KOSPI\",\n"
    "      \"name\": \"코스피\",\n"
    "      \"market\": \"KOSPI\",\n"
    "      \"enabled\": true,\n"
    "      \"notify\": false\n"
    "    },\n"
    "    {\n"
    "      \"code\": \"KOSDAQ\",\n"
    "      \"name\": \"코스닥\",\n"
    "      \"market\": \"KOSDAQ\",\n"
    "      \"enabled\": true,\n"
    "      \"notify\": false\n"
    "    }\n"
    "  ],\n"
    "  \"price_window_pos\": null,\n"
    "  \"price_window_size\": null,\n"
    "  \"price_alpha_idle\": 0.65,\n"
    "  \"notify_threshold_pct\": 1.5,\n"
    "  \"price_window_mode\": \"minimal\"\n"
    "}";

// Gives each test its own directory, with the config file and the log side by side in it.
class ConfigTest : public ::testing::Test {
 protected:
  // Logging is set up before any load, because the warnings and errors a load leaves in app.log
  // are part of what is checked.
  void SetUp() override {
    setup_logging(dir.path() / "app.log");
    path = dir.path() / "config.json";
  }
  // The spdlog registry is process-wide and outlives the fixture, so its loggers are dropped
  // before the next test sets up logging in another directory.
  void TearDown() override { spdlog::drop_all(); }
  // Finds copies by name prefix alone: rfind from position 0 can only match at the start, so it
  // acts as a starts-with test. Directory order is unspecified, so a caller expecting several
  // copies has to sort what it reads.
  std::vector<fs::path> set_aside_files() const {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(dir.path())) {
      if (e.path().filename().string().rfind("config.json.broken-", 0) == 0) {
        out.push_back(e.path());
      }
    }
    return out;
  }
  // Returns the whole log so far. A test that wants the lines of one load notes the size
  // beforehand and cuts the text there.
  std::string log() const { return read_file(dir.path() / "app.log"); }

  TempDir dir;
  fs::path path;
};

// A missing file is no error: the defaults are returned and written out, and nothing is set aside.
TEST_F(ConfigTest, MissingFileWritesTheDefaultByteForByte) {
  AppConfig config = load_config(path);
  EXPECT_EQ(config, AppConfig::default_config());
  EXPECT_EQ(read_file(path), DEFAULT_FILE);
  // Saving the loaded default again gives the same bytes (start-up saves twice).
  save_config(config, path);
  EXPECT_EQ(read_file(path), DEFAULT_FILE);
  EXPECT_TRUE(set_aside_files().empty());
}

// One input file and the record it must load as. The initial values are the config defaults, so a
// row stops after the last member that differs. Members are filled in order, so the row for the
// mode has to spell out 0.65, 1.5 and nullptr first.
struct LoadCase {
  const char* what;
  std::string file;
  std::vector<WatchItem> items;
  double alpha = 0.65;
  double threshold = 1.5;
  Json pos = nullptr;
  std::string mode = "minimal";
};

// Odd types are converted here, not refused. Truth follows emptiness or zero: the text "false" and
// the array [0] count as true, while 0.0, [] and {} count as false. An explicit null for "enabled"
// gives false, although leaving the key out gives true.
TEST_F(ConfigTest, LoadsAndRepairsValues) {
  const std::vector<LoadCase> cases = {
      {"empty watch list stays empty", R"({"watchlist": []})", {}},
      {"missing keys take their defaults", R"({})", {}},
      {"false-valued watch lists mean no items", R"({"watchlist": 0})", {}},
      {"null watch list", R"({"watchlist": null})", {}},
      {"empty-string watch list", R"({"watchlist": ""})", {}},
      {"empty-object watch list", R"({"watchlist": {}})", {}},
      {"unknown keys are dropped",
       R"({"extra": 1, "watchlist": [{"code": "005930", "color": "red"}]})",
       {{"005930", "", "KR", true, false}}},
      {"blank codes dropped, others keep order, trimmed",
       R"({"watchlist": [{"code": "  "}, {"code": " aapl ", "market": " US "}, {"name": "x"},
                         {"code": "　005930　", "market": "  "}]})",
       {{"aapl", "", "US", true, false}, {"005930", "", "KR", true, false}}},
      {"integer code becomes its digits",
       R"({"watchlist": [{"code": 5930, "name": 12}]})",
       {{"5930", "12", "KR", true, false}}},
      {"truth values",
       R"({"watchlist": [{"code": "A", "enabled": "false", "notify": 1},
                         {"code": "B", "enabled": 0, "notify": "no"},
                         {"code": "C", "enabled": null, "notify": []},
                         {"code": "D", "enabled": [0], "notify": {}},
                         {"code": "E", "enabled": 0.0, "notify": {"a": 1}}]})",
       {{"A", "", "KR", true, true},
        {"B", "", "KR", false, true},
        {"C", "", "KR", false, false},
        {"D", "", "KR", true, false},
        {"E", "", "KR", false, true}}},
      {"numbers from strings and truth values",
       R"({"price_alpha_idle": " 0.5 ", "notify_threshold_pct": true})",
       {},
       0.5,
       1.0},
      {"integers and exponents",
       R"({"price_alpha_idle": 1, "notify_threshold_pct": "2e0"})",
       {},
       1.0,
       2.0},
      {"no range limits", R"({"price_alpha_idle": 3.5, "notify_threshold_pct": 0})", {}, 3.5, 0.0},
      {"position of any kind is carried", R"({"price_window_pos": "left"})", {}, 0.65, 1.5, "left"},
      {"position array is carried",
       R"({"price_window_pos": [1, 2]})",
       {},
       0.65,
       1.5,
       Json::array({1, 2})},
      {"negative position object",
       R"({"price_window_pos": {"x": -10, "y": 5}})",
       {},
       0.65,
       1.5,
       Json::parse(R"({"x": -10, "y": 5})")},
      {"mode is text", R"({"price_window_mode": 7})", {}, 0.65, 1.5, nullptr, "7"},
      {"duplicate pairs both load",
       R"({"watchlist": [{"code": "AAPL", "market": "US"}, {"code": "AAPL", "market": "US"}]})",
       {{"AAPL", "", "US", true, false}, {"AAPL", "", "US", true, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, c.file);
    AppConfig config = load_config(path);
    // An assertion that stops the test, since the next line dereferences the optional.
    ASSERT_TRUE(config.watchlist.has_value());
    EXPECT_EQ(*config.watchlist, c.items);
    EXPECT_DOUBLE_EQ(config.price_alpha_idle, c.alpha);
    EXPECT_DOUBLE_EQ(config.notify_threshold_pct, c.threshold);
    EXPECT_EQ(config.price_window.position_value(), c.pos);
    EXPECT_EQ(config.price_window_mode, c.mode);
    // A repaired value stays as the user wrote it until something saves. Only a missing or
    // unreadable file makes the load itself write.
    EXPECT_EQ(read_file(path), c.file) << "load alone never writes";
    EXPECT_TRUE(set_aside_files().empty());
    // What is saved loads back to the same record.
    save_config(config, path);
    EXPECT_EQ(load_config(path), config);
    // Only the row with the unknown key has this word in its input. The save writes the file
    // afresh from the record, which has no place for that key.
    EXPECT_EQ(read_file(path).find("extra"), std::string::npos);
  }
}

// Builds an expected item. The name and both switches are fixed to suit the JSON of the next test,
// which sets "notify" to true and leaves "enabled" to its default of true.
WatchItem held(std::string code, std::string market, std::optional<Holding> holding,
               Targets targets = {}) {
  WatchItem item(std::move(code), "이름", std::move(market), true, true);
  item.holding = holding;
  item.targets = targets;
  return item;
}

// A holding stands or falls as a whole, while each target is judged alone: a quantity without a
// price gives no holding, but above -1 with below 65000 keeps the 65000. Digits in quotes are
// refused here, unlike the plain config numbers, which accept text such as " 0.5 ".
TEST_F(ConfigTest, HoldingsAndTargetsKeepWhatIsAPositiveNumberAndDropTheRest) {
  struct Case {
    const char* what;
    std::string members;  // inside the item object, after its name
    WatchItem want;
    // Whether the item under test must cause a warning of its own, besides the one its neighbour
    // always causes.
    bool warned;
  };
  const std::string kr = R"("code": "005930", "market": "KR")";
  // The row with 1e-400 is positive as written but lies below the smallest double, so it reads as
  // zero and is dropped like one.
  const std::vector<Case> cases = {
      {"absent", kr, held("005930", "KR", std::nullopt), false},
      {"valid holding and both targets", kr + R"(, "holding": {"quantity": 10, "avg_price": 71000},
               "targets": {"above": 72000, "below": 65000.5})",
       held("005930", "KR", Holding{10, 71000}, Targets{72000, 65000.5}), false},
      {"a fractional US quantity",
       R"("code": "AAPL", "market": "US", "holding": {"quantity": 2.5, "avg_price": 180.25})",
       held("AAPL", "US", Holding{2.5, 180.25}), false},
      {"one target alone", kr + R"(, "targets": {"below": 60000})",
       held("005930", "KR", std::nullopt, Targets{std::nullopt, 60000}), false},
      {"null means not set", kr + R"(, "holding": null, "targets": {"above": null})",
       held("005930", "KR", std::nullopt), false},
      {"zero quantity", kr + R"(, "holding": {"quantity": 0, "avg_price": 71000})",
       held("005930", "KR", std::nullopt), true},
      {"negative average price", kr + R"(, "holding": {"quantity": 10, "avg_price": -5})",
       held("005930", "KR", std::nullopt), true},
      {"text, even of digits", kr + R"(, "holding": {"quantity": "10", "avg_price": 71000})",
       held("005930", "KR", std::nullopt), true},
      {"true is no amount", kr + R"(, "targets": {"above": true})",
       held("005930", "KR", std::nullopt), true},
      {"NaN-like text", kr + R"(, "targets": {"above": "NaN", "below": "-Infinity"})",
       held("005930", "KR", std::nullopt), true},
      {"a number too small to be anything but zero", kr + R"(, "targets": {"above": 1e-400})",
       held("005930", "KR", std::nullopt), true},
      {"half a holding", kr + R"(, "holding": {"quantity": 10})",
       held("005930", "KR", std::nullopt), true},
      {"holding that is no object", kr + R"(, "holding": [10, 71000])",
       held("005930", "KR", std::nullopt), true},
      {"targets that are no object", kr + R"(, "targets": 72000)",
       held("005930", "KR", std::nullopt), true},
      {"the bad target goes, the good one stays",
       kr + R"(, "holding": {"quantity": 3, "avg_price": 70000},
               "targets": {"above": -1, "below": 65000})",
       held("005930", "KR", Holding{3, 70000}, Targets{std::nullopt, 65000}), true},
      {"a holding on an index item goes, its targets stay",
       R"("code": "KOSPI", "market": "KOSPI", "holding": {"quantity": 1, "avg_price": 2600},
          "targets": {"above": 2700})",
       held("KOSPI", "KOSPI", std::nullopt, Targets{2700, std::nullopt}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The first item always carries a bad holding, so each row also shows that one item's fault
    // leaves the other alone. It names no market and is therefore logged under the default, KR.
    const std::string file = R"({"watchlist": [{"code": "OTHER", "holding": {"quantity": -1}},
                                                {"name": "이름", "notify": true, )" +
                             c.members + "}]}";
    write_file(path, file);
    // The log grows over all rows, so its length is noted to tell this load's lines from earlier
    // ones.
    const std::string log_before = log();
    AppConfig config = load_config(path);
    ASSERT_TRUE(config.watchlist);
    // Stops the test on a wrong size, because the next check indexes the second item.
    ASSERT_EQ(config.watchlist->size(), 2u) << "the rest of the file is kept";
    EXPECT_EQ((*config.watchlist)[1], c.want);
    EXPECT_TRUE(set_aside_files().empty()) << "a dropped value never sets the file aside";
    EXPECT_EQ(read_file(path), file) << "load alone never writes";
    const std::string logged = log().substr(log_before.size());
    auto count = [&](const std::string& text) {
      std::size_t n = 0;
      for (auto at = logged.find(text); at != std::string::npos; at = logged.find(text, at + 1))
        ++n;
      return n;
    };
    // One warning belongs to the neighbour, and a second appears only if the tested item lost
    // something. It stays at one line per item even where two values go, as in the row with both
    // targets given as text.
    EXPECT_EQ(count("[WARNING] config: watch item"), c.warned ? 2u : 1u) << logged;
    EXPECT_EQ(count("[WARNING] config: watch item KR OTHER"), 1u) << "one line per item";
    if (c.warned) {
      // The space after the code keeps a longer code with the same beginning from being counted.
      EXPECT_EQ(count("[WARNING] config: watch item " + c.want.market + " " + c.want.code + " "),
                1u)
          << logged;
    }
    // What is saved loads back to the same record, without a warning.
    save_config(config, path);
    // The save left out the dropped values, the neighbour's included, so the second load must find
    // nothing to complain about.
    const std::string log_saved = log();
    EXPECT_EQ(load_config(path), config);
    EXPECT_EQ(log().substr(log_saved.size()).find("WARNING"), std::string::npos);
  }
}

TEST_F(ConfigTest, HoldingsAndTargetsAreWrittenOnlyWhenSet) {
  AppConfig config = AppConfig::default_config();
  // The default list already holds two index items, so the added ones sit at positions 2 and 3.
  // The helper turns "notify" on, and it is switched off again to suit the expected text.
  config.watchlist->push_back(held("005930", "KR", Holding{10, 71000}, Targets{72000, 0.5}));
  (*config.watchlist)[2].notify = false;
  config.watchlist->push_back(held("AAPL", "US", std::nullopt, Targets{std::nullopt, 180.5}));
  (*config.watchlist)[3].notify = false;
  save_config(config, path);
  const std::string text = read_file(path);
  // Amounts are doubles and are written as such, so 10 becomes 10.0. The closing brace has a comma
  // because another item follows.
  const std::string kr_item =
      "    {\n"
      "      \"code\": \"005930\",\n"
      "      \"name\": \"이름\",\n"
      "      \"market\": \"KR\",\n"
      "      \"enabled\": true,\n"
      "      \"notify\": false,\n"
      "      \"holding\": {\n"
      "        \"quantity\": 10.0,\n"
      "        \"avg_price\": 71000.0\n"
      "      },\n"
      "      \"targets\": {\n"
      "        \"above\": 72000.0,\n"
      "        \"below\": 0.5\n"
      "      }\n"
      "    },\n";
  // An unset target is left out, not written as null: there is no "above" line here, and no
  // "holding" either. This is the last item, so no comma follows its brace.
  const std::string us_item =
      "      \"notify\": false,\n"
      "      \"targets\": {\n"
      "        \"below\": 180.5\n"
      "      }\n"
      "    }\n";
  EXPECT_NE(text.find(kr_item), std::string::npos) << text;
  EXPECT_NE(text.find(us_item), std::string::npos) << text;
  EXPECT_EQ(load_config(path), config);

  // Cleared again, the file is byte for byte the one without them.
  for (WatchItem& item : *config.watchlist) {
    item.holding.reset();
    item.targets = {};
  }
  config.watchlist->resize(2);
  save_config(config, path);
  EXPECT_EQ(read_file(path), DEFAULT_FILE);
}

// The added keys come in a fixed order after the window mode. The row with the defaults comes last
// and saves over the file with all three set, so a key left behind from before would show.
TEST_F(ConfigTest, TheLookIsWrittenOnlyWhenSwitchedAndReadBack) {
  // Each switch alone, then all at once: each saved, each loaded back, nothing else changed.
  struct Case {
    const char* what;
    Theme theme;
    int points;
    bool mini_chart;
    std::string lines;  // after "price_window_mode"
  };
  const std::vector<Case> cases = {
      {"dark", Theme::dark, 9, false, ",\n  \"theme\": \"dark\""},
      {"colourless", Theme::mono, 9, false, ",\n  \"theme\": \"mono\""},
      {"the desktop's", Theme::system, 9, false, ",\n  \"theme\": \"system\""},
      {"11 pt", Theme::light, 11, false, ",\n  \"text_size\": 11"},
      {"13 pt", Theme::light, 13, false, ",\n  \"text_size\": 13"},
      {"the mini chart", Theme::light, 9, true, ",\n  \"mini_chart\": true"},
      {"all three", Theme::dark, 13, true,
       ",\n  \"theme\": \"dark\",\n  \"text_size\": 13,\n  \"mini_chart\": true"},
      {"back to the defaults", Theme::light, 9, false, ""},
  };
  // Cuts the final newline and brace so that a row's lines can go in between. For 11 pt the file
  // is the default text, then a comma and the "text_size" line, then the newline and brace again.
  const std::string before_end = DEFAULT_FILE.substr(0, DEFAULT_FILE.size() - 2);  // "\n}"
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppConfig config = AppConfig::default_config();
    config.theme = c.theme;
    config.text_point_size = c.points;
    config.mini_chart = c.mini_chart;
    save_config(config, path);
    EXPECT_EQ(read_file(path), before_end + c.lines + "\n}");
    const AppConfig loaded = load_config(path);
    EXPECT_EQ(loaded.theme, c.theme);
    EXPECT_EQ(loaded.text_point_size, c.points);
    EXPECT_EQ(loaded.mini_chart, c.mini_chart);
    // Compares the whole record too, so a switch that disturbed another setting would be caught.
    EXPECT_EQ(loaded, config);
  }
  // A size the loader would not take is never written.
  AppConfig odd = AppConfig::default_config();
  // 10 lies between two permitted sizes but is not one of 9, 11 and 13. The save throws, because
  // the loader would turn such a size back into 9.
  odd.text_point_size = 10;
  EXPECT_THROW(save_config(odd, path), std::invalid_argument);
}

// A look value is matched strictly: capitals, fractions and digits in quotes are not converted.
// The fault costs only that value, and the file is not set aside.
TEST_F(ConfigTest, ALookThatIsNoneOfTheChoicesLoadsAsTheDefaultWithAWarning) {
  struct Case {
    const char* what;
    std::string members;
    // A piece of the expected log line. It stops early where the rest does not matter.
    const char* warning;  // empty: none
  };
  // The huge size is 2 to the power 64 less 1, more than an int can hold. It must end as 9 with a
  // warning like any other size not offered.
  const std::vector<Case> cases = {
      {"an unknown theme", R"("theme": "blue")", "[WARNING] config: \"theme\" blue is no theme"},
      {"a theme of another type", R"("theme": 1)", "[WARNING] config: \"theme\" 1 is no theme"},
      {"a theme in capitals", R"("theme": "DARK")", "[WARNING] config: \"theme\" DARK"},
      {"a size not offered", R"("text_size": 12)",
       "[WARNING] config: \"text_size\" 12 is none of 9, 11, 13"},
      {"a size with a fraction", R"("text_size": 11.5)", "[WARNING] config: \"text_size\" 11.5"},
      {"a size as text", R"("text_size": "11")", "[WARNING] config: \"text_size\" 11"},
      {"a huge size", R"("text_size": 18446744073709551615)", "[WARNING] config: \"text_size\""},
      {"null is simply the default", R"("theme": null, "text_size": null)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, R"({"watchlist": [], )" + c.members + "}");
    const std::string log_before = log();
    const AppConfig config = load_config(path);
    const std::string logged = log().substr(log_before.size());
    EXPECT_EQ(config.theme, Theme::light);
    EXPECT_EQ(config.text_point_size, 9);
    // Null counts as not set, so for that row the log must hold no warning at all.
    if (*c.warning != '\0')
      EXPECT_NE(logged.find(c.warning), std::string::npos) << logged;
    else
      EXPECT_EQ(logged.find("[WARNING]"), std::string::npos) << logged;
    EXPECT_TRUE(set_aside_files().empty()) << "the rest of the file loads as usual";
  }
}

// Here one bad value gives up the whole file. Null is refused for a number although it is accepted
// for the watch list, and "1e999" is refused because it is beyond the range of a double. A
// byte-order mark is refused even with valid JSON behind it.
TEST_F(ConfigTest, UnreadableFilesFallBackToDefaultsAndAreKept) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"null number", R"({"price_alpha_idle": null})"},
      {"array number", R"({"price_alpha_idle": [0.5]})"},
      {"object number", R"({"notify_threshold_pct": {}})"},
      {"string that is no number", R"({"price_alpha_idle": "half"})"},
      {"nan string", R"({"price_alpha_idle": "nan"})"},
      {"infinity string", R"({"notify_threshold_pct": "inf"})"},
      {"overflowing string", R"({"notify_threshold_pct": "1e999"})"},
      {"hex string", R"({"notify_threshold_pct": "0x10"})"},
      {"byte-order mark", "\xEF\xBB\xBF{\"watchlist\": []}"},
      {"invalid UTF-8", "{\"watchlist\": [{\"code\": \"\xFF\xFE\"}]}"},
      {"non-object element", R"({"watchlist": [{"code": "A"}, 5]})"},
      {"truthy non-array watch list", R"({"watchlist": "005930"})"},
      {"top level array", R"([{"code": "A"}])"},
      {"not JSON", "watchlist = 005930"},
      {"truncated", R"({"watchlist": [{"code": "0059)"},
      {"empty file", ""},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    // Clears the copy left by the row before, so that the count of one below speaks for this row
    // alone.
    for (auto& f : set_aside_files())
      fs::remove(f);
    write_file(path, bytes);
    AppConfig config = load_config(path);
    EXPECT_EQ(config, AppConfig::default_config());
    // The defaults take the place of the bad file on disk as well, so the next load finds a
    // readable one.
    EXPECT_EQ(read_file(path), DEFAULT_FILE);
    auto aside = set_aside_files();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), bytes) << "the user's file is kept intact";
    EXPECT_NE(log().find("[ERROR] config load failed: "), std::string::npos);
    EXPECT_NE(log().find(aside[0].filename().string()), std::string::npos)
        << "the log says where the file went";
  }
}

// Gives balanced brackets: a depth of 2 makes "[[]]". The depth must be at least 1, since 0 gives
// empty text, which is not JSON.
std::string nested_arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

// Following 100000 levels by recursion can use up the stack, which ends the process instead of
// throwing something to catch. Such files must take the same way as any unreadable one: set aside
// intact, with the defaults in their place.
TEST_F(ConfigTest, DeeplyNestedFilesAreSetAsideNotFollowed) {
  const std::string deep = nested_arrays(100000);
  std::string deep_object;
  for (int i = 0; i < 100000; ++i)
    deep_object += "{\"a\":";
  // Closes every object opened above around a single 1. The text is well formed, so its depth is
  // the only ground for refusing it.
  deep_object += "1" + std::string(100000, '}');
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"arrays in code", R"({"watchlist": [{"code": )" + deep + "}]}"},
      {"arrays in name", R"({"watchlist": [{"code": "A", "name": )" + deep + "}]}"},
      {"arrays in price_window_pos", R"({"price_window_pos": )" + deep + "}"},
      {"nested object", R"({"price_window_size": )" + deep_object + "}"},
      {"unclosed arrays", R"({"price_window_pos": )" + std::string(100000, '[')},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    for (auto& f : set_aside_files())
      fs::remove(f);
    write_file(path, bytes);
    EXPECT_EQ(load_config(path), AppConfig::default_config());
    EXPECT_EQ(read_file(path), DEFAULT_FILE);
    auto aside = set_aside_files();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), bytes);
  }

  // Moderate nesting, and brackets inside strings, are an ordinary valid file.
  const std::string brackets(1000, '[');
  // The name starts with an escaped quote followed by 1000 opening brackets. A depth count that
  // took that quote for the end of the string would count the brackets as nesting and refuse the
  // file. The real depth is 61: the outer object and 60 arrays.
  write_file(path, R"({"watchlist": [{"code": "A", "name": "\")" + brackets +
                       R"("}],)"
                       R"( "price_window_pos": )" +
                       nested_arrays(60) + "}");
  AppConfig config = load_config(path);
  ASSERT_TRUE(config.watchlist);
  ASSERT_EQ(config.watchlist->size(), 1u);
  EXPECT_EQ((*config.watchlist)[0].name, "\"" + brackets);
  EXPECT_EQ(config.price_window.position_value(), Json::parse(nested_arrays(60)));
}

// Both loads run back to back, so a copy's name cannot rest on the time in seconds alone, or the
// second would replace the first.
TEST_F(ConfigTest, SecondBrokenFileInTheSameSecondDoesNotOverwriteTheFirst) {
  write_file(path, "broken one");
  load_config(path);
  write_file(path, "broken two");
  load_config(path);
  auto aside = set_aside_files();
  ASSERT_EQ(aside.size(), 2u);
  std::vector<std::string> contents{read_file(aside[0]), read_file(aside[1])};
  // Sorted because the directory may list the two copies in either order.
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"broken one", "broken two"}));
}

// Pins the details of the written text: two spaces per level, Korean left unescaped, and quotes,
// backslashes and tabs escaped.
TEST_F(ConfigTest, WrittenLayout) {
  AppConfig config;
  config.watchlist = std::vector<WatchItem>{
      {"AAPL", "애플 \"Apple\" \\ \t", "US", false, true},
  };
  config.price_window = WindowGeometry(Json::parse(R"({"x": 10, "y": -20})"), nullptr);
  config.price_alpha_idle = 1;
  // The sum is a double slightly above 0.3. It has to be written with enough digits to read back
  // as the same value, hence 0.30000000000000004 below.
  config.notify_threshold_pct = 0.1 + 0.2;
  const std::string expected =
      "{\n"
      "  \"watchlist\": [\n"
      "    {\n"
      "      \"code\": \"AAPL\",\n"
      "      \"name\": \"애플 \\\"Apple\\\" \\\\ \\t\",\n"
      "      \"market\": \"US\",\n"
      "      \"enabled\": false,\n"
      "      \"notify\": true\n"
      "    }\n"
      "  ],\n"
      "  \"price_window_pos\": {\n"
      "    \"x\": 10,\n"
      "    \"y\": -20\n"
      "  },\n"
      "  \"price_window_size\": null,\n"
      "  \"price_alpha_idle\": 1.0,\n"
      "  \"notify_threshold_pct\": 0.30000000000000004,\n"
      "  \"price_window_mode\": \"minimal\"\n"
      "}";
  save_config(config, path);
  EXPECT_EQ(read_file(path), expected);

  AppConfig empty;
  empty.watchlist.reset();  // an absent list is written as an empty array
  save_config(empty, path);
  EXPECT_NE(read_file(path).find("\"watchlist\": [],\n"), std::string::npos);
}

TEST_F(ConfigTest, NeverWritesANumberThatCouldNotBeLoadedAgain) {
  // Puts a known file in place first, so the last check can show that none of the refused saves
  // touched it.
  save_config(AppConfig::default_config(), path);
  AppConfig bad = AppConfig::default_config();
  bad.price_alpha_idle = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(save_config(bad, path), std::exception);
  // Makes this number valid again, so the next throw can only come from the threshold.
  bad.price_alpha_idle = 0.5;
  bad.notify_threshold_pct = std::numeric_limits<double>::infinity();
  EXPECT_THROW(save_config(bad, path), std::exception);
  // Nor a holding or target the loader would drop.
  const std::vector<std::pair<const char*, WatchItem>> dropped = {
      {"NaN quantity",
       held("005930", "KR", Holding{std::numeric_limits<double>::quiet_NaN(), 70000})},
      {"zero average price", held("005930", "KR", Holding{1, 0})},
      {"negative target", held("005930", "KR", std::nullopt, Targets{-1, std::nullopt})},
      {"infinite target", held("005930", "KR", std::nullopt,
                               Targets{std::nullopt, std::numeric_limits<double>::infinity()})},
      {"holding on an index", held("KOSPI", "KOSPI", Holding{1, 2600})},
  };
  for (const auto& [what, item] : dropped) {
    SCOPED_TRACE(what);
    // Starts again from the defaults, so each row holds exactly one bad item.
    bad = AppConfig::default_config();
    bad.watchlist->push_back(item);
    EXPECT_THROW(save_config(bad, path), std::exception);
  }
  EXPECT_EQ(read_file(path), DEFAULT_FILE);
}

TEST_F(ConfigTest, APlantedLinkAtTheTemporaryNameIsNeverWrittenThrough) {
  TempDir elsewhere;
  const fs::path victim = elsewhere.path() / "victim";
  write_file(victim, "keep");
  // This has to be the name the save uses for its temporary file: the config path, ".tmp-" and the
  // process id. With any other name the planted link would survive, and the check after the save
  // would fail.
  const fs::path tmp = path.string() + ".tmp-" + std::to_string(platform::current_process_id());
  fs::create_symlink(victim, tmp);
  save_config(AppConfig::default_config(), path);
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_EQ(read_file(path), DEFAULT_FILE);
  // symlink_status looks at the link itself. A plain exists would follow it to the victim, which
  // is still there, and so could not tell whether the link is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));

  // The file writer itself refuses any existing name, a link or a file.
  fs::create_symlink(victim, tmp);
  // Creation must fail on an existing name, neither following a link nor emptying a file. The
  // target and the old content are read back to show it.
  EXPECT_THROW(platform::write_file_synced(tmp, "x"), fs::filesystem_error);
  EXPECT_EQ(read_file(victim), "keep");
  // Removes the link and not its target, which frees the name for the check with an ordinary file.
  fs::remove(tmp);
  write_file(tmp, "old");
  EXPECT_THROW(platform::write_file_synced(tmp, "x"), fs::filesystem_error);
  EXPECT_EQ(read_file(tmp), "old");
}

TEST_F(ConfigTest, FailedWriteLeavesThePreviousFileIntact) {
  AppConfig big = AppConfig::default_config();
  // Makes the file far larger than the limit set below: even at 50 bytes each, 200 items come to
  // 10,000 bytes against 512.
  for (int i = 0; i < 200; ++i)
    big.watchlist->push_back({std::to_string(100000 + i), "", "KR"});
  save_config(AppConfig::default_config(), path);

  // A real failing write: the file-size limit makes write(2) fail with EFBIG, as a full disk
  // fails it with ENOSPC.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // SIGXFSZ ends the process by default, so it is ignored above to let the write return an error.
  // The old limit is kept to be put back afterwards.
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Lowers only the soft limit. The hard one stays, so the process may raise the soft limit again
  // without special rights.
  small.rlim_cur = 512;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The outcome is only noted here and checked after the limit is restored, because the limit
  // applies to every file the process writes, the log included.
  bool threw = false;
  std::string reason;
  try {
    save_config(big, path);
  } catch (const std::exception& e) {
    threw = true;
    reason = e.what();
  }
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_TRUE(threw) << "a failed write is reported to the caller";
  // The system's own text for the error must reach the caller, so that a full disk can be told
  // from other failures.
  EXPECT_NE(reason.find(std::strerror(EFBIG)), std::string::npos)
      << "the reason is kept: " << reason;
  EXPECT_EQ(read_file(path), DEFAULT_FILE);
  int files = 0;
  for (auto& e : fs::directory_iterator(dir.path())) {
    // The log shares the directory and is skipped, which leaves the config file as the one file
    // expected.
    if (e.path().filename() != "app.log")
      ++files;
  }
  EXPECT_EQ(files, 1) << "no temporary file is left behind";
}

// Covers the helpers without a file. Null becomes empty text, not the word "null".
TEST(ConfigConversions, TextAndNumbers) {
  using namespace config_conv;
  EXPECT_EQ(to_text(Json("x")), "x");
  EXPECT_EQ(to_text(Json(42)), "42");
  EXPECT_EQ(to_text(Json(-7)), "-7");
  EXPECT_EQ(to_text(Json(nullptr)), "");
  EXPECT_EQ(trim("\t a b \n"), "a b");
  // The bytes are the ideographic space U+3000 in front and the no-break space U+00A0 behind. Both
  // must go as whole characters, leaving the bytes of the Korean text untouched.
  EXPECT_EQ(trim("\xE3\x80\x80삼성\xC2\xA0"), "삼성");
  EXPECT_EQ(trim("   "), "");
  struct N {
    Json in;
    double out;
  };
  // Text may have blanks around it, a plus sign, an exponent, or a point with digits on one side
  // only: "+.5" gives 0.5 and "5." gives 5. A truth value counts as 0 or 1.
  for (const N& n : std::vector<N>{{Json(1), 1.0},
                                   {Json(-2.5), -2.5},
                                   {Json(false), 0.0},
                                   {Json("+.5"), 0.5},
                                   {Json("\n-3E1 "), -30.0},
                                   {Json("5."), 5.0}}) {
    EXPECT_DOUBLE_EQ(to_number(n.in), n.out) << n.in.dump();
  }
  // The whole text must be one finite number. The C library's strtod would accept "Infinity" and
  // "-nan", and would read the front of "1,5" or "1 2", so each of these has to be refused
  // explicitly.
  for (const Json& bad : {Json(""), Json(" "), Json("1,5"), Json("1.5.2"), Json("Infinity"),
                          Json("-nan"), Json("1 2")}) {
    EXPECT_THROW(to_number(bad), std::runtime_error) << bad.dump();
  }
}

}  // namespace
}  // namespace quorvane
