#pragma once

#include <optional>
#include <string>

namespace quorvane::test {

// One venue block of a stock page. Texts go into the page unchanged; nullopt leaves the cell
// out.
struct VenueBlock {
  std::optional<std::string> price = "72,300";
  std::optional<std::string> prev_close = "71,800";
  std::optional<std::string> volume = "1,234,567";
};

struct StockPage {
  std::optional<VenueBlock> krx = VenueBlock{};
  std::optional<VenueBlock> nxt;
  std::string meta_charset = "euc-kr";  // what the <meta> claims, true or not
  bool full_size = false;               // add the site's other content (about 80 KB in CP949)
  // The company header's text (".wrap_company h2 a"), unchanged; nullopt leaves the header out.
  std::optional<std::string> company = "삼성전자";
  std::string title = "삼성전자 : 네이버 증권";  // the whole <title> text
};

// A stock page as the finance site draws it (UTF-8 text): venue blocks with the price beside
// digit sprites, the figures table without tbody (label cells with two values), and decoy
// numbers outside the blocks (order book, "#_nowVal", "#_quant").
std::string stock_page(const StockPage& spec);

// Index page, layout A (KOSPI, KOSDAQ): value in em#now_value, span#change_value_and_rate
// holding a span with the amount, the signed percent and a hidden word, and td#quant.
struct IndexPageA {
  std::string now_value = "2,612.34";
  std::optional<std::string> amount_span = "12.34";  // nullopt: no span without class blind
  std::string percent = " -0.47%";
  std::string hidden_word = "상승";  // contradicts the sign on purpose
  std::optional<std::string> quant = "412,345";
  std::string meta_charset = "euc-kr";
  bool full_size = false;
};
std::string index_page_a(const IndexPageA& spec);

// Index page, layout B (FUT, KPI200): padded values in table cells, an arrow image beside the
// change, no "#quant".
struct IndexPageB {
  std::string now_value = " 355.20 ";
  std::optional<std::string> change = " ▼3.45 ";
  std::optional<std::string> rate = " -0.96% ";
  std::string arrow = "하락";
  std::string meta_charset = "euc-kr";
};
std::string index_page_b(const IndexPageB& spec);

// UTF-8 text re-encoded as CP949 (throws for text CP949 cannot hold).
std::string to_cp949(const std::string& utf8);

}  // namespace quorvane::test
