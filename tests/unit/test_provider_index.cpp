/*
 * Tests how an index page becomes a Quote, and how QuoteProviderIndex requests, logs and names an
 * index. The parser tests take a default page of layout A or B, change the fields under test,
 * render it and parse the text, without a server. The expected previous close follows from the
 * price, the amount of the change and the direction given with the percent. The provider test
 * serves such a rendered page from a local HTTPS server and afterwards reads the requests which
 * that server recorded.
 */
#include "providers/provider_index.h"
#include "support/fixture_pages.h"
#include "support/fixture_server.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using test::IndexPageA;
using test::IndexPageB;

// One page and what must come of it; an empty `quote` means that the parser must give no quote at
// all.
struct Case {
  const char* what;
  std::string page;  // UTF-8
  std::optional<Quote> quote;
};

std::vector<Case> cases() {
  std::vector<Case> c;
  // Takes an edit instead of a page, so a row states only how it departs from the default.
  // Unedited, layout A shows 2612.34 with a fall of 12.34, hence a previous close of 2624.68.
  auto a = [](auto edit) {
    IndexPageA p;
    edit(p);
    return test::index_page_a(p);
  };
  auto b = [](auto edit) {
    IndexPageB p;
    edit(p);
    return test::index_page_b(p);
  };
  // Layout A: the hidden word says 상승 while the percent is negative; the sign counts.
  c.push_back({"A falling", a([](IndexPageA&) {}), Quote{2612.34, 2624.68, 412345000}});
  // A rise is subtracted: 2612.34 - 12.34 = 2600.00. The blank before the plus must not hide the
  // sign.
  c.push_back({"A rising", a([](IndexPageA& p) {
                 p.percent = " +1.05%";
                 p.hidden_word = "하락";
               }),
               Quote{2612.34, 2600.00, 412345000}});
  // A percent without a sign counts as a rise, so the result is again 2600.00.
  c.push_back({"A without sign", a([](IndexPageA& p) { p.percent = " 1.05%"; }),
               Quote{2612.34, 2600.00, 412345000}});
  // With no number in the percent there is no change to apply, and the previous close equals the
  // price. A missing or unreadable amount, in the next two rows, ends the same way; the quote
  // itself is kept.
  c.push_back({"A without a percent number", a([](IndexPageA& p) { p.percent = " 보합"; }),
               Quote{2612.34, 2612.34, 412345000}});
  c.push_back({"A without a plain span", a([](IndexPageA& p) { p.amount_span.reset(); }),
               Quote{2612.34, 2612.34, 412345000}});
  c.push_back({"A with an unreadable amount", a([](IndexPageA& p) { p.amount_span = "-"; }),
               Quote{2612.34, 2612.34, 412345000}});
  c.push_back({"A volume dash", a([](IndexPageA& p) { p.quant = "-"; }),
               Quote{2612.34, 2624.68, std::nullopt}});
  c.push_back({"A volume 1,234", a([](IndexPageA& p) { p.quant = " 1,234 "; }),
               Quote{2612.34, 2624.68, 1234000}});
  c.push_back({"A without #quant", a([](IndexPageA& p) { p.quant.reset(); }),
               Quote{2612.34, 2624.68, std::nullopt}});
  // An unreadable price costs the whole quote, unlike an unreadable volume, percent or amount.
  c.push_back({"A value unreadable", a([](IndexPageA& p) { p.now_value = "N/A"; }), std::nullopt});
  c.push_back({"A full size", a([](IndexPageA& p) { p.full_size = true; }),
               Quote{2612.34, 2624.68, 412345000}});
  // Layout B: padded values, an arrow image, no #quant.
  c.push_back({"B falling", b([](IndexPageB&) {}), Quote{355.20, 358.65, std::nullopt}});
  // The blanks around the values are ignored, and the fall is added back: 1153.25 + 110.48 =
  // 1263.73.
  c.push_back({"B layout of the site", b([](IndexPageB& p) {
                 p.now_value = " 1,153.25 ";
                 p.change = " 110.48 ";
                 p.rate = " -8.52% ";
               }),
               Quote{1153.25, 1263.73, std::nullopt}});
  // 355.20 - 3.45 = 351.75. An arrow before the amount is accepted here, while the volume "▲5" is
  // refused in VolumeInThousands.
  c.push_back({"B rising", b([](IndexPageB& p) {
                 p.change = "▲3.45";
                 p.rate = "+0.98%";
                 p.arrow = "상승";
               }),
               Quote{355.20, 351.75, std::nullopt}});
  // Layout B needs both the change and the rate; when either is missing, the previous close equals
  // the price.
  c.push_back({"B percent without change", b([](IndexPageB& p) { p.change.reset(); }),
               Quote{355.20, 355.20, std::nullopt}});
  c.push_back({"B change without rate", b([](IndexPageB& p) { p.rate.reset(); }),
               Quote{355.20, 355.20, std::nullopt}});
  c.push_back(
      {"no value on the page", "<html><body><p>점검 중입니다</p></body></html>", std::nullopt});
  return c;
}

TEST(IndexPage, RulesOnFixturePagesInBothEncodings) {
  for (const auto& c : cases()) {
    EXPECT_EQ(parse_index_page(test::to_cp949(c.page)), c.quote) << c.what << " (CP949)";
    EXPECT_EQ(parse_index_page(c.page), c.quote) << c.what << " (UTF-8, meta says euc-kr)";
  }
}

// "#quant" is a whole number of thousands with at most one sign; anything else, or a volume
// beyond 64 bits, leaves the volume absent without failing the quote.
TEST(IndexPage, VolumeInThousands) {
  struct Case {
    std::string quant;
    std::optional<std::int64_t> volume;
  };
  // The limit comes from the multiplication by 1000: the largest 64-bit value is
  // 9,223,372,036,854,775,807, so a shown ...,775 still fits and ...,776 does not.
  const Case cases[] = {
      {"412,345", 412345000},
      {"+5", 5000},
      {"-5", -5000},
      {"0", 0},
      {"9,223,372,036,854,775", 9223372036854775000},  // the largest that fits
      {"-9,223,372,036,854,775", -9223372036854775000},
      {"9,223,372,036,854,776", std::nullopt},
      {"-9,223,372,036,854,776", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"--5", std::nullopt},
      {"+-5", std::nullopt},
      {"-+5", std::nullopt},
      {"++5", std::nullopt},
      {"+-9,300,000,000,000,000", std::nullopt},  // the product would overflow
      {"--9,223,372,036,854,775,808", std::nullopt},
      {"5+", std::nullopt},
      {"1 234", std::nullopt},
      {"1.5", std::nullopt},
      {"▲5", std::nullopt},
      {"-", std::nullopt},
      {",", std::nullopt},
  };
  for (const auto& c : cases) {
    IndexPageA p;
    p.quant = c.quant;
    const auto q = parse_index_page(test::index_page_a(p));
    // ASSERT, because the next line reads through q.
    ASSERT_TRUE(q) << c.quant;
    EXPECT_EQ(q->volume, c.volume) << c.quant;
  }
}

TEST(IndexPage, PriceIsKeptAsShownAndPreviousCloseRounded) {
  IndexPageA p;
  // A third decimal shows which value is rounded: the price keeps it, the computed previous close
  // does not.
  p.now_value = "2,612.345";
  p.amount_span = "0.001";
  p.percent = "-0.01%";
  const auto q = parse_index_page(test::index_page_a(p));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->price, 2612.345);
  EXPECT_EQ(q->prev_close, 2612.35);  // 2612.346 rounded
}

TEST(QuoteProviderIndex, UpperCasesTheCodeForRequestAndLog) {
  test::FixtureServer server(test::FixtureServer::Scheme::https);
  server.serve("/sise/sise_index.naver", test::to_cp949(test::index_page_a({})));
  NetSettings s;
  s.naver_url = server.url() + "/";  // a trailing "/" is not doubled
  s.ca_file = test::test_ca().ca_file.string();
  QuoteProviderIndex index(s);
  {
    test::LogCapture log;
    EXPECT_EQ(index.get_quote("kospi"), (Quote{2612.34, 2624.68, 412345000}));
    EXPECT_TRUE(log.records().empty());
  }
  // From here the same path answers 503. The new LogCapture is separate from the one above, so its
  // single record belongs to this failure.
  server.serve("/sise/sise_index.naver", "busy", 503, "text/plain");
  test::LogCapture log;
  EXPECT_EQ(index.get_quote("kospi"), std::nullopt);
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].level, spdlog::level::err);
  EXPECT_EQ(log.with_first_line("Index sise_index parse failed: KOSPI").size(), 1u);

  const auto seen = server.seen();
  // One request for each get_quote call: the 503 is not tried again.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/sise/sise_index.naver");
  EXPECT_EQ(seen[0].param("code"), "KOSPI");
  EXPECT_EQ(seen[0].header("Referer"), server.url() + "/");
  EXPECT_NE(seen[0].header("User-Agent").find("Chrome/120.0.0.0"), std::string::npos);
}

TEST(QuoteProviderIndex, Names) {
  NetSettings s;
  // No fixture server runs in this test, so the names cannot come from a served page. Codes match
  // in any letter case, and an unknown one comes back in upper case.
  s.naver_url = "http://127.0.0.1:9";
  QuoteProviderIndex index(s);
  EXPECT_EQ(index.get_name("kospi"), "코스피");
  EXPECT_EQ(index.get_name("KVALUE"), "코리아밸류업");
  EXPECT_EQ(index.get_name("Kpi200"), "코스피200");
  EXPECT_EQ(index.get_name("nope"), "NOPE");
  EXPECT_STREQ(index.class_name(), "QuoteProviderIndex");
}

}  // namespace
}  // namespace quorvane
