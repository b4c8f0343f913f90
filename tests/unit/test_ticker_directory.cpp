/*
 * Tests the list of Korean stock codes and names, from raw file bytes to the name shown for a
 * watched code. A directory reads its list on first need and keeps it after a success, while a
 * failed read is tried again on the next call. Searches walk the list in file order, and name
 * lookups go through a map by code. Most tests write a small list to a temporary folder and
 * compare whole results; the last one reads the list shipped with the program.
 */
#include "tickers/ticker_directory.h"

#include "providers/provider_index.h"
#include "providers/provider_kr.h"
#include "providers/provider_us.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using Hits = std::vector<TickerDirectory::SearchHit>;

// Several tests cut this text by position. Its first 60 bytes end just after the first element's
// comma and line break, which gives the truncated case, and dropping its first byte removes the
// opening bracket so that other elements can be put in front.
const std::string LIST = R"([
{"code":"005930","name":"삼성전자","market":"KOSPI"},
{"code":"000660","name":"SK하이닉스"},
{"code":"0126Z0","name":"삼성에피스홀딩스"},
{"code":"00499K","name":"롯데지주우"},
{"code":"005935","name":"삼성전자우"}
])";

// A list file in a fresh temporary folder.
struct ListFile {
  test::TempDir dir;
  // Initialised from dir, so it has to stay declared after it. It is set even when no file is
  // written, which is how a test gets the path of a missing file.
  fs::path path = dir.path() / "kr.json";
  explicit ListFile(const std::optional<std::string>& bytes) {
    if (bytes)
      test::write_file(path, *bytes);
  }
};

// Runs load, search and name lookup on each input, because they fail at different points. Loading
// rejects a file that is missing or is not one valid JSON array. A faulty element inside a good
// array passes loading and fails a search only when the search needs the bad part. The lookup
// needs the map of the whole list, so one faulty element fails it even for a code that is fine.
TEST(TickerDirectory, FilesAndWhatEachOperationMakesOfThem) {
  struct Case {
    const char* label;
    std::optional<std::string> bytes;  // nullopt: no file
    // True also for arrays with faulty elements, as those show up only in the search or the
    // lookup.
    bool loads;
    std::string keyword;
    std::optional<Hits> hits;  // nullopt: the search fails
    std::string code;
    std::optional<std::string> name;  // nullopt: the lookup fails
  };
  // Two cases traced: with the names 첫째, 셋 and 둘째 under the codes 1, 2 and 1, the keyword 째 finds
  // the first and the last, while the lookup of "1" gives 둘째. With the members code 1, name 가나,
  // name 다라, code 2 in one element, the later values win, so it counts as code 2 with the name 다라.
  // A code that is not listed comes back exactly as asked, so "00499k" keeps its small letter.
  const Case cases[] = {
      {"valid", LIST, true, "삼성",
       Hits{{"삼성전자", "005930"}, {"삼성에피스홀딩스", "0126Z0"}, {"삼성전자우", "005935"}},
       "0126Z0", "삼성에피스홀딩스"},
      {"code with a capital, exact", LIST, true, "롯데", Hits{{"롯데지주우", "00499K"}}, "00499k",
       "00499k"},
      {"code not listed", LIST, true, "없는이름", Hits{}, "999999", "999999"},
      {"code not trimmed", LIST, true, "SK", Hits{{"SK하이닉스", "000660"}}, " 005930", " 005930"},
      {"missing file", std::nullopt, false, "삼성", std::nullopt, "005930", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF" + LIST, false, "삼성", std::nullopt, "005930",
       std::nullopt},
      {"truncated JSON", LIST.substr(0, 60), false, "삼성", std::nullopt, "005930", std::nullopt},
      {"empty file", "", false, "삼성", std::nullopt, "005930", std::nullopt},
      {"an object, not an array", R"({"005930":"삼성전자"})", false, "삼성", std::nullopt, "005930",
       std::nullopt},
      {"invalid UTF-8", "[{\"code\":\"1\",\"name\":\"\xC0\xAF\"}]", false, "삼성", std::nullopt,
       "1", std::nullopt},
      // An element without "code" fails a search only where its name matches ...
      {"no code, other name matches", R"([{"code":"1","name":"가나"},{"name":"다라"}])", true,
       "가나", Hits{{"가나", "1"}}, "1", std::nullopt},
      {"no code, its name matches", R"([{"code":"1","name":"가나"},{"name":"다라"}])", true, "다라",
       std::nullopt, "1", std::nullopt},
      // ... one without "name" fails every search that reaches it.
      {"no name", R"([{"code":"1","name":"가나"},{"code":"2"},{"code":"3","name":"마바"}])", true,
       "마바", std::nullopt, "1", std::nullopt},
      {"name not text", R"([{"code":"1","name":7}])", true, "7", std::nullopt, "1", std::nullopt},
      {"code not text", R"([{"code":5930,"name":"삼성전자"}])", true, "삼성", std::nullopt, "5930",
       std::nullopt},
      {"element not an object", R"(["005930"])", true, "0", std::nullopt, "005930", std::nullopt},
      {"duplicate code: the later name wins, the search lists both",
       R"([{"code":"1","name":"첫째"},{"code":"2","name":"셋"},{"code":"1","name":"둘째"}])", true,
       "째", Hits{{"첫째", "1"}, {"둘째", "1"}}, "1", "둘째"},
      {"empty list", "[]", true, "삼성", Hits{}, "005930", "005930"},
      {"a number, not an array", "5", false, "삼성", std::nullopt, "5", std::nullopt},
      {"text after the array", LIST + " []", false, "삼성", std::nullopt, "005930", std::nullopt},
      {"members nested deeper are not the element's",
       R"([{"code":"1","name":"가나","more":{"code":"2","name":"다라"},"list":[{"name":"마"}]},)"
       R"({"code":"3","name":"바사"}])",
       true, "다라", Hits{}, "2", "2"},
      {"a repeated member: the later one counts",
       R"([{"code":"1","name":"가나","name":"다라","code":"2"},{"code":"3","name":7,"name":"마"}])",
       true, "다라", Hits{{"다라", "2"}}, "2", "다라"},
      {"a repeated member: a later one not text", R"([{"code":"1","name":"가나","name":7}])", true,
       "가나", std::nullopt, "1", std::nullopt},
      {"name holding an object", R"([{"code":"1","name":{"name":"가나"}}])", true, "가나",
       std::nullopt, "1", std::nullopt},
      {"element an array", R"([{"code":"1","name":"가나"},["2","다라"]])", true, "가나",
       std::nullopt, "1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ListFile file(c.bytes);
    // A new directory for each case, since a list kept from an earlier case would hide the failure
    // of the next.
    TickerDirectory directory(file.path);
    if (c.loads)
      EXPECT_NO_THROW(directory.load());
    else
      EXPECT_THROW(directory.load(), std::runtime_error);
    if (c.hits)
      EXPECT_EQ(directory.search(c.keyword), *c.hits);
    else
      EXPECT_THROW(directory.search(c.keyword), std::runtime_error);
    if (c.name)
      EXPECT_EQ(directory.name_of(c.code), *c.name);
    else
      EXPECT_THROW(directory.name_of(c.code), std::runtime_error);
  }
}

// The copy built into the program is read in place of the file, which names it in messages.
TEST(TickerDirectory, BuiltInBytesWinOverTheFile) {
  // The file holds an outdated name for the same code, so a read of the file would show in the
  // result.
  ListFile file(R"([{"code":"005930","name":"옛 이름"}])");
  TickerDirectory directory(file.path, std::string_view(LIST));
  EXPECT_EQ(directory.name_of("005930"), "삼성전자");
  EXPECT_EQ(directory.search("SK"), (Hits{{"SK하이닉스", "000660"}}));

  ListFile none(std::nullopt);
  TickerDirectory broken(none.path, std::string_view("[{"));
  try {
    // The built-in text breaks off inside its first element. If load() returns, the next line
    // fails the test.
    broken.load();
    FAIL() << "a broken built-in list loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(none.path.string()), std::string::npos) << e.what();
  }
}

// The third element has no name. With limit 2 the search is full after 가나 and 가다 and never looks
// at it; with limit 3 it has to go on and throws.
TEST(TickerDirectory, SearchStopsAtTheLimitBeforeABrokenElement) {
  ListFile file(R"([{"code":"1","name":"가나"},{"code":"2","name":"가다"},{"code":"3"}])");
  TickerDirectory directory(file.path);
  EXPECT_EQ(directory.search("가", 2), (Hits{{"가나", "1"}, {"가다", "2"}}));
  EXPECT_THROW(directory.search("가", 3), std::runtime_error);
}

TEST(TickerDirectory, Keywords) {
  std::string many = "[\n";
  for (int i = 0; i < 60; ++i)
    many += R"({"code":")" + std::to_string(100000 + i) + R"(","name":"종목)" + std::to_string(i) +
            "\"},\n";
  // The first byte of LIST is its opening bracket; without it the five elements continue the array
  // begun above, after the 60 numbered ones.
  many += LIST.substr(1);
  ListFile file(many);
  TickerDirectory directory(file.path);
  Hits first_50;
  for (int i = 0; i < 50; ++i)
    first_50.emplace_back("종목" + std::to_string(i), std::to_string(100000 + i));

  struct Case {
    std::string keyword;
    std::size_t limit;
    Hits hits;
  };
  // Blanks are trimmed at both ends, the wide U+3000 and the no-break U+00A0 included, but a blank
  // inside the keyword must match. Letter case counts. The keyword 종목5 finds number 5 and the
  // numbers 50 to 59, eleven hits, and not 종목15, because the keyword has to appear as one unbroken
  // run.
  const Case cases[] = {
      {"삼성전자", 50, {{"삼성전자", "005930"}, {"삼성전자우", "005935"}}},
      {" \t삼성전자\n ", 50, {{"삼성전자", "005930"}, {"삼성전자우", "005935"}}},
      {"\u3000삼성전자\u00A0", 50, {{"삼성전자", "005930"}, {"삼성전자우", "005935"}}},
      {"SK", 50, {{"SK하이닉스", "000660"}}},
      {"sk", 50, {}},
      {"Sk", 50, {}},
      {"005930", 50, {}},  // codes are not searched
      {"market", 50, {}},  // nor other members
      {"KOSPI", 50, {}},
      {"종목", 50, first_50},
      {"종목", 3, {first_50.begin(), first_50.begin() + 3}},
      {"종목5",
       50,
       {{"종목5", "100005"},
        {"종목50", "100050"},
        {"종목51", "100051"},
        {"종목52", "100052"},
        {"종목53", "100053"},
        {"종목54", "100054"},
        {"종목55", "100055"},
        {"종목56", "100056"},
        {"종목57", "100057"},
        {"종목58", "100058"},
        {"종목59", "100059"}}},
      {"삼성전 자", 50, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    EXPECT_EQ(directory.search(c.keyword, c.limit), c.hits);
  }
  // Sixty names match, so 50 hits show that the default limit cut the result.
  EXPECT_EQ(directory.search("종목").size(), 50u);  // the default limit
}

// A keyword made only of initial consonants is compared with the initials of a name's Hangul
// syllables, and the name's other characters are skipped. SK하이닉스 becomes ㅎㅇㄴㅅ, and the keyword may
// match any unbroken run of that. One other character in the keyword, even a blank in the middle,
// brings back the plain text search.
TEST(TickerDirectory, InitialConsonantKeywords) {
  std::string list = R"([
{"code":"000001","name":"카카오뱅크"},
{"code":"005930","name":"삼성전자"},
{"code":"035720","name":"카카오"},
{"code":"000660","name":"SK하이닉스"},
{"code":"373220","name":"LG에너지솔루션"},
{"code":"006400","name":"삼성SDI"},
{"code":"013700","name":"까뮤이앤씨"},
{"code":"003410","name":"쌍용C&E"},
{"code":"252670","name":"KODEX 200선물인버스2X"},
{"code":"000002","name":"ㅅ성기업"},
{"code":"000003","name":"따따블 엔터"},
)";
  for (int i = 0; i < 60; ++i)
    list += R"({"code":")" + std::to_string(100000 + i) + R"(","name":"종목)" + std::to_string(i) +
            "\"},\n";
  // 주문 has the same initials, ㅈㅁ, as the sixty names before it. It is the 61st match, so the limit
  // of 50 keeps it out.
  list += R"({"code":"000004","name":"주문"}])";
  ListFile file(list);
  TickerDirectory directory(file.path);
  Hits stocks_50;
  for (int i = 0; i < 50; ++i)
    stocks_50.emplace_back("종목" + std::to_string(i), std::to_string(100000 + i));

  struct Case {
    std::string keyword;
    std::size_t limit;
    Hits hits;
  };
  // ㅅㅅ finds 삼성전자 and 삼성SDI but not ㅅ성기업: the single letter at the start of that name is no
  // syllable, so its initials are ㅅㄱㅇ.
  const Case cases[] = {
      {"ㅅㅅㅈㅈ", 50, {{"삼성전자", "005930"}}},
      {"ㅋㅋㅇ", 50, {{"카카오뱅크", "000001"}, {"카카오", "035720"}}},     // file order
      {"ㅋㅇㅂ", 50, {{"카카오뱅크", "000001"}}},                           // a run inside
      {" ㅋㅋㅇ\t", 50, {{"카카오뱅크", "000001"}, {"카카오", "035720"}}},  // trimmed
      {"ㅎㅇㄴㅅ", 50, {{"SK하이닉스", "000660"}}},  // Latin letters left out
      {"ㅈㅅㄹㅅ", 50, {{"LG에너지솔루션", "373220"}}},
      {"ㅅㅅ", 50, {{"삼성전자", "005930"}, {"삼성SDI", "006400"}}},
      {"ㅅㅁㅇㅂㅅ", 50, {{"KODEX 200선물인버스2X", "252670"}}},  // digits and blanks left out
      {"ㄲㅁㅇㅇㅆ", 50, {{"까뮤이앤씨", "013700"}}},             // double consonants are their own
      {"ㄱㅁㅇㅇㅅ", 50, {}},
      {"ㅆㅇ", 50, {{"쌍용C&E", "003410"}}},
      {"ㄸㄸㅂㅇㅌ", 50, {{"따따블 엔터", "000003"}}},  // across the blank of the name
      {"ㅅㅇ", 50, {}},                                 // ㅅ is not ㅆ
      {"ㅈㅁ", 50, stocks_50},                          // at most the limit, in file order
      {"ㅈㅁ", 2, {stocks_50.begin(), stocks_50.begin() + 2}},
      // Anything but initials alone keeps the exact rule.
      {"ㅅ성", 50, {{"ㅅ성기업", "000002"}}},
      {"ㅅㅅ ㅈㅈ", 50, {}},
      {"ㅅㅅ전자", 50, {}},
      {"ㄳ", 50, {}},                            // a final-only cluster starts no syllable
      {"ㅏ", 50, {}},                            // a vowel
      {"ㅅㄱㅇ", 50, {{"ㅅ성기업", "000002"}}},  // the name's own jamo is no syllable: ㅅ ㄱ ㅇ
      {"ㅅㅅㄱㅇ", 50, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    EXPECT_EQ(directory.search(c.keyword, c.limit), c.hits);
  }
}

TEST(TickerDirectory, BlankKeywordDoesNotReadTheFile) {
  // With no file to read, a search that loaded the list would throw. An empty result therefore
  // shows that the keyword is trimmed and found blank before any loading.
  ListFile file(std::nullopt);
  TickerDirectory directory(file.path);
  for (const char* blank : {"", " ", "\t\n", "\u3000"})
    EXPECT_EQ(directory.search(blank), Hits{}) << blank;
  // The counterpart: a real keyword on the same directory does need the file.
  EXPECT_THROW(directory.search("삼성"), std::runtime_error);
}

TEST(TickerDirectory, KeptAfterTheFirstSuccessfulLoad) {
  ListFile file(LIST);
  TickerDirectory directory(file.path);
  const auto& first = directory.load();
  EXPECT_EQ(first.size(), 5u);
  // A listing holds the code first and the name second, the reverse of a search hit.
  EXPECT_EQ(first[0], (TickerListing{"005930", "삼성전자"}));
  EXPECT_EQ(directory.name_of("005930"), "삼성전자");

  // Neither a changed nor a vanished file is seen again during the run.
  test::write_file(file.path, R"([{"code":"005930","name":"바뀐이름"}])");
  // Compares addresses, not contents: the list has to be the same object, so that references
  // handed out earlier stay usable.
  EXPECT_EQ(&directory.load(), &first);
  EXPECT_EQ(directory.search("바뀐"), Hits{});
  fs::remove(file.path);
  EXPECT_EQ(directory.load().size(), 5u);
  EXPECT_EQ(directory.name_of("005930"), "삼성전자");
  EXPECT_EQ(directory.search("삼성전자우"), (Hits{{"삼성전자우", "005935"}}));
}

TEST(TickerDirectory, FailuresAreNotKept) {
  // Each failure in turn, then the good file: the next call reads again.
  ListFile file(std::nullopt);
  // One directory goes through all the steps. A failure remembered from an earlier step would make
  // the calls after the good file is written throw as well.
  TickerDirectory directory(file.path);
  EXPECT_THROW(directory.name_of("005930"), std::runtime_error);
  test::write_file(file.path, "\xEF\xBB\xBF" + LIST);
  EXPECT_THROW(directory.search("삼성"), std::runtime_error);
  test::write_file(file.path, "[{");
  EXPECT_THROW(directory.names_by_code(), std::runtime_error);
  test::write_file(file.path, LIST);
  EXPECT_EQ(directory.name_of("005930"), "삼성전자");
  EXPECT_EQ(directory.names_by_code().size(), 5u);
}

// Threads race for the first load, once with the file missing and once with it present. The
// directory is the same in both rounds, so the second also shows that eight failures at once leave
// nothing behind.
TEST(TickerDirectory, EightThreadsAskFirstAtOnce) {
  ListFile file(std::nullopt);
  TickerDirectory directory(file.path);
  constexpr int THREADS = 8;

  // Each round starts all threads together, half searching and half resolving names.
  struct Answer {
    // Filled by the resolving threads alone. The code asked for is not empty, so an empty name
    // marks the answer of a searching thread.
    std::string name;
    bool search_failed = false;
    Hits hits;
    const std::vector<TickerListing>* entries = nullptr;
  };
  auto round = [&] {
    // Sized before any thread starts, so the references into it stay valid. Each thread writes
    // only its own element and the caller reads after the joins, so no lock is needed.
    std::vector<Answer> answers(THREADS);
    std::latch start(THREADS);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
      threads.emplace_back([&, i] {
        Answer& a = answers[i];
        // The latch counts exactly THREADS arrivals, so the thread count and the latch have to
        // change together, or the threads would wait here forever.
        start.arrive_and_wait();
        if (i % 2 == 0) {
          // Resolving does not throw when the list cannot be read; it gives the code back, which
          // is what the first round expects.
          a.name = resolve_watch_name("KR", "005930", directory, nullptr);
          return;
        }
        try {
          a.hits = directory.search("삼성전자");
          a.entries = &directory.load();
        } catch (const std::runtime_error&) {
          // The exception has to be caught inside the thread, since one that leaves a thread's
          // function ends the program.
          a.search_failed = true;
        }
      });
    }
    for (auto& t : threads)
      t.join();
    return answers;
  };

  // The file is missing: every thread fails on its own, and nothing is kept.
  for (const Answer& a : round()) {
    if (!a.name.empty())
      EXPECT_EQ(a.name, "005930");
    else
      EXPECT_TRUE(a.search_failed);
  }

  test::write_file(file.path, LIST);
  const auto answers = round();
  const std::vector<TickerListing>* kept = nullptr;
  for (const Answer& a : answers) {
    if (!a.name.empty()) {
      EXPECT_EQ(a.name, "삼성전자");
      continue;
    }
    EXPECT_FALSE(a.search_failed);
    EXPECT_EQ(a.hits, (Hits{{"삼성전자", "005930"}, {"삼성전자우", "005935"}}));
    // The first searching thread's list becomes the reference, and the others must have received
    // the same address. Two loads that each kept a list of their own would differ here.
    if (kept == nullptr)
      kept = a.entries;
    EXPECT_EQ(a.entries, kept);  // one list for all
  }
  EXPECT_EQ(&directory.load(), kept);
}

// A source whose name lookup gives a set answer or fails.
class NameSource final : public QuoteProvider {
 public:
  // An empty optional makes the lookup throw, while an empty string is a successful answer without
  // a name. The resolver has to cope with both.
  explicit NameSource(std::optional<std::string> name) : name_(std::move(name)) {}
  std::optional<Quote> get_quote(const std::string&) override { return std::nullopt; }
  std::string get_name(const std::string&) override {
    if (!name_)
      throw std::runtime_error("lookup failed");
    return *name_;
  }
  const char* class_name() const override { return "NameSource"; }

 private:
  std::optional<std::string> name_;
};

// "KR" asks the list and ignores the source; other markets ask the source and ignore the list.
// When the one asked is null, fails or has no name, the code comes back as given.
TEST(ResolveWatchName, ByMarket) {
  ListFile listed(LIST);
  ListFile missing(std::nullopt);
  // The second element has no code, so the lookup fails even for the sound first one, and the
  // resolver falls back to the code.
  ListFile broken(R"([{"code":"005930","name":"삼성전자"},{"name":"코드없음"}])");
  TickerDirectory kr(listed.path), kr_missing(missing.path), kr_broken(broken.path);
  QuoteProviderKR kr_source;
  QuoteProviderUS us_source;
  QuoteProviderIndex index_source;
  NameSource empty_name(""), failing(std::nullopt), fixed("고정");

  struct Case {
    std::string market, code;
    TickerDirectory* list;
    QuoteProvider* source;
    std::string name;
  };
  // "aapl" becomes "AAPL" through the US source but stays "aapl" when the source is null, throws
  // or answers with nothing. The lower-case market "kr" does not reach the list: 005930 is listed
  // there, yet the code comes back.
  const Case cases[] = {
      {"KR", "005930", &kr, &kr_source, "삼성전자"},
      {"KR", "0126Z0", &kr, nullptr, "삼성에피스홀딩스"},
      {"KR", "123456", &kr, &kr_source, "123456"},
      {"KR", "005930", &kr_missing, &kr_source, "005930"},
      {"KR", "005930", &kr_broken, &kr_source, "005930"},
      {"KR", "", &kr, &kr_source, ""},
      {"KR", "005930", &kr, &fixed, "삼성전자"},  // "KR" always asks the list
      {"US", "aapl", &kr, &us_source, "AAPL"},
      {"US", "brk.b", &kr_missing, &us_source, "BRK.B"},
      {"KOSPI", "KOSPI", &kr, &index_source, "코스피"},
      {"KPI200", "kpi200", &kr, &index_source, "코스피200"},
      {"KOSDAQ", "UNKNOWN", &kr, &index_source, "UNKNOWN"},
      {"JP", "7203", &kr, &kr_source, "7203"},
      {"kr", "005930", &kr, &kr_source, "005930"},  // market codes are exact
      {"US", "aapl", &kr, nullptr, "aapl"},
      {"US", "aapl", &kr, &failing, "aapl"},
      {"US", "aapl", &kr, &empty_name, "aapl"},
      {"US", "aapl", &kr_missing, &fixed, "고정"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.market + " " + c.code);
    EXPECT_EQ(resolve_watch_name(c.market, c.code, *c.list, c.source), c.name);
  }
}

TEST(TickerDirectory, ShippedList) {
  TickerDirectory& shipped = kr_tickers();
  EXPECT_EQ(&shipped, &kr_tickers());
  EXPECT_EQ(shipped.path().filename(), "kr.json");
  EXPECT_EQ(shipped.path().parent_path().filename(), "tickers");
  const auto& listings = shipped.load();
  // The exact size of the shipped list; adding or removing a stock means changing this number and
  // the next one.
  EXPECT_EQ(listings.size(), 2879u);
  EXPECT_EQ(shipped.names_by_code().size(), 2879u);  // every element has a distinct code
  EXPECT_EQ(shipped.name_of("005930"), "삼성전자");
  EXPECT_EQ(shipped.name_of("0126Z0"), "삼성에피스홀딩스");
  EXPECT_EQ(shipped.name_of("00499K"), "롯데지주우");
  const auto hits = shipped.search("삼성전자");
  // Ends the test on an empty result, since the line after it reads the first hit.
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0], (TickerDirectory::SearchHit{"삼성전자", "005930"}));
}

}  // namespace
}  // namespace quorvane
