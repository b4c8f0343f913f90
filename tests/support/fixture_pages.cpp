/*
 * Builds imitation Korean finance pages as UTF-8 strings for parser tests. Each page function
 * joins a common head, optional bulk content and the blocks that carry the values from its spec;
 * an empty optional drops the matching piece of markup. Decoy numbers sit around the real ones, so
 * a parser has to find values by their enclosing block and label. to_cp949() is a separate last
 * step, because the charset written in the head only declares an encoding and converts nothing.
 */
#include "support/fixture_pages.h"

#include <iconv.h>

#include <stdexcept>

namespace quorvane::test {

namespace {

// The digit sprites the site draws beside each hidden value.
std::string sprites(const std::string& text) {
  // "1.5" becomes three spans: no1, jum and no5. Characters other than digits, comma and point are
  // dropped, so a sign shows up only in the hidden text that value_em() adds.
  std::string out;
  for (char c : text) {
    if (c >= '0' && c <= '9')
      out += std::string("<span class=\"no") + c + "\">" + c + "</span>";
    else if (c == ',')
      out += "<span class=\"shim\">,</span>";
    else if (c == '.')
      out += "<span class=\"jum\">.</span>";
  }
  return out;
}

std::string value_em(const std::optional<std::string>& v, const char* em_class = "no_up") {
  if (!v)
    return "";
  // The number appears twice, as sprites and as hidden text. Reading all the text of the em for
  // "500" would therefore give "500500"; the blind span alone holds the plain value.
  return std::string("<em class=\"") + em_class + "\">" + sprites(*v) + "<span class=\"blind\">" +
         *v + "</span></em>";
}

std::string venue_block(const char* id, const VenueBlock& b) {
  std::string s;
  s += std::string("<div class=\"rate_info\" id=\"") + id + "\">\n";
  s += "<div class=\"today\">\n<p class=\"no_today\">\n";
  // Without a price the no_today paragraph stays, but empty, so a test can tell a missing value
  // from a missing block.
  if (b.price)
    s += value_em(b.price) + "\n";
  s += "</p>\n<p class=\"no_exday\">전일대비 <em class=\"no_up\"><span class=\"ico up\">상승</span>"
       "<span class=\"no5\">5</span><span class=\"no0\">0</span><span class=\"no0\">0</span>"
       "<span class=\"blind\">500</span></em></p>\n</div>\n";
  s += "<table class=\"no_info\" summary=\"시세 정보\">\n<caption>시세 정보</caption>\n<tr>\n";
  // A missing previous close leaves the label in its cell with no value behind it.
  s += "<td class=\"first\"><span class=\"sptxt sp_txt2\">전일</span>" + value_em(b.prev_close) +
       "</td>\n";
  // This cell holds two labelled values, the day's high and the upper limit in brackets, so the
  // label in front decides which number is meant.
  s += "<td><span class=\"sptxt sp_txt4\">고가</span>" + value_em("73,000") +
       "<span class=\"sptxt sp_txt6\">(상한가</span>" + value_em("93,300") + ")</td>\n";
  if (b.volume)
    s += "<td><span class=\"sptxt sp_txt9\">거래량</span>" + value_em(b.volume) + "</td>\n";
  else
    s += "<td><span class=\"sptxt sp_txt9\">거래량</span></td>\n";
  s += "</tr>\n<tr>\n";
  s += "<td class=\"first\"><span class=\"sptxt sp_txt3\">시가</span>" + value_em("71,900") +
       "</td>\n";
  s += "<td><span class=\"sptxt sp_txt5\">저가</span>" + value_em("71,500") +
       "<span class=\"sptxt sp_txt7\">(하한가</span>" + value_em("50,300") + ")</td>\n";
  s += "<td><span class=\"sptxt sp_txt10\">거래대금</span>" + value_em("89,123") +
       "<span class=\"sptxt sp_txt11\">백만</span></td>\n";
  s += "</tr>\n</table>\n</div>\n";
  return s;
}

std::string head(const std::string& title, const std::string& charset, bool full) {
  std::string s =
      "<!DOCTYPE html>\n<html lang=\"ko\">\n<head>\n<meta http-equiv=\"Content-Type\" "
      "content=\"text/html; charset=" +
      charset + "\">\n<title>" + title + "</title>\n";
  // The full variant adds stylesheet links and a script holding a long number array, which a
  // parser must skip.
  if (full) {
    for (int i = 0; i < 12; ++i) {
      s += "<link rel=\"stylesheet\" type=\"text/css\" href=\"https://ssl.pstatic.net/imgstock/"
           "static.pc/20261215/css/finance_" +
           std::to_string(i) + ".css\">\n";
    }
    s += "<script type=\"text/javascript\">\nvar nsc = \"finance.stock\"; var ccsrv = "
         "\"cc.naver.com\";\nfunction clickcr(o, a, b, c, d) { if (o && a) { return true; } "
         "return false; }\nvar chartData = [";
    for (int i = 0; i < 200; ++i)
      s += (i ? "," : "") + std::to_string(70000 + i * 13 % 997);
    s += "];\n</script>\n";
  }
  // The body is left open; each page function closes it.
  s += "</head>\n<body>\n";
  return s;
}

// The rest of a full page: menus, order book and daily prices (decoys), news, footer.
std::string site_content() {
  std::string s;
  s += "<div id=\"header\"><ul class=\"gnb\">";
  const char* menus[] = {"증권 홈", "국내증시", "해외증시", "시장지표", "리서치", "뉴스", "MY"};
  for (const char* m : menus)
    s += std::string("<li><a href=\"#\" class=\"menu\">") + m + "</a></li>";
  s += "</ul></div>\n";
  // These ids carry plausible numbers that belong to no spec.
  s += "<div id=\"_nowVal\" class=\"decoy\">99,999</div>\n<div id=\"_quant\">8,888,888</div>\n";
  s += "<table class=\"type2\" summary=\"호가 정보\"><caption>호가</caption>\n"
       "<tr><th>매도잔량</th><th>호가</th><th>매수잔량</th></tr>\n";
  // Prices fall by 100 a row from 72900 to 71000. Each row also repeats the previous-close label
  // with an unrelated number beside it.
  for (int i = 0; i < 20; ++i) {
    s += "<tr><td class=\"num\"><span class=\"tah p11\">" + std::to_string(10000 + i * 731) +
         "</span></td><td class=\"num\"><span class=\"blind\">" + std::to_string(72900 - i * 100) +
         "</span><span class=\"tah p11 nv01\">" + std::to_string(72900 - i * 100) +
         "</span></td><td class=\"num\"><span class=\"sptxt sp_txt2\">전일</span>" +
         std::to_string(5000 + i * 37) + "</td></tr>\n";
  }
  s += "</table>\n";
  // The day runs from 10 to 29 and then starts again, so dates repeat: day 20 gives 2026.11.10
  // once more. Adding 100 keeps three digits after the comma, from 71,100 to 71,147.
  for (int day = 0; day < 48; ++day) {
    s += "<table class=\"type2 daily\" summary=\"일별 시세\"><tr>"
         "<td align=\"center\"><span class=\"tah p10 gray03\">2026.11." +
         std::to_string(10 + day % 20) +
         "</span></td><td class=\"num\"><span class=\"tah p11\">71," + std::to_string(100 + day) +
         "</span></td><td class=\"num\"><img src=\"https://ssl.pstatic.net/imgstock/images/"
         "images4/ico_up.gif\" width=\"7\" height=\"6\" alt=\"상승\"><span class=\"tah p11 "
         "red02\">" +
         std::to_string(100 + day * 3) +
         "</span></td><td class=\"num\"><span class=\"tah p11\">12,345,678</span></td></tr>"
         "</table>\n";
    s += "<ul class=\"news\"><li><a href=\"/item/news_read.naver?article_id=000" +
         std::to_string(4000 + day) +
         "\" class=\"tit\">반도체 업황 회복 기대감에 외국인 순매수 이어져… 목표주가 상향 조정"
         "</a><span class=\"info\">한국경제</span><span class=\"date\">2026.12.15 09:" +
         std::to_string(10 + day) + "</span></li></ul>\n";
  }
  s += "<div id=\"footer\"><p>네이버 증권에서 제공하는 정보는 오류 및 지연이 있을 수 있으며, 이를 "
       "기반으로 한 투자에는 책임을 지지 않습니다.</p><address>NAVER Corp.</address></div>\n";
  return s;
}

}  // namespace

std::string stock_page(const StockPage& spec) {
  std::string s = head(spec.title, spec.meta_charset, spec.full_size);
  s += "<div id=\"wrap\">\n";
  // Decoys ahead of the blocks in document order.
  s += "<div class=\"today\"><p class=\"no_today\"><span class=\"blind\">11,111</span></p></div>\n";
  // Same classes and labels as in a venue block, but outside any block with a rate_info id. A
  // parser that takes the first match in the document gets 22,222 or 33,333.
  s += "<table class=\"no_info\"><tr><td><span class=\"sptxt sp_txt2\">전일</span>"
       "<span class=\"blind\">22,222</span></td><td><span class=\"sptxt sp_txt9\">거래량</span>"
       "<span class=\"blind\">33,333</span></td></tr></table>\n";
  // The bulk content is placed both before and after the real blocks, so neither the first nor the
  // last match on the page can be relied on.
  if (spec.full_size)
    s += site_content();
  s += "<div class=\"new_totalinfo\"><div class=\"h_company\">";
  if (spec.company) {
    s += "<div class=\"wrap_company\">\n<h2><a href=\"#\" onclick=\"clickcr(this, 'sop.title', '', "
         "'', event);\">" +
         *spec.company + "</a></h2>\n";
  }
  s += "<div class=\"description\"><span class=\"code\">005930</span><span class=\"kospi\">코스피"
       "</span></div>";
  // Closes wrap_company, which is opened only when there is a company name; the two conditions
  // must stay alike or the venue blocks end up nested wrongly.
  if (spec.company)
    s += "</div>";
  s += "</div>\n";
  // The two venues share one layout and differ only in their id, and either can be left out to
  // model a stock quoted on one venue.
  if (spec.krx)
    s += venue_block("rate_info_krx", *spec.krx);
  if (spec.nxt)
    s += venue_block("rate_info_nxt", *spec.nxt);
  s += "</div>\n";
  if (spec.full_size)
    s += site_content();
  s += "</div>\n</body>\n</html>\n";
  return s;
}

std::string index_page_a(const IndexPageA& spec) {
  std::string s = head("코스피 : 네이버 증권", spec.meta_charset, spec.full_size);
  if (spec.full_size)
    s += site_content();
  s += "<div id=\"contentarea_left\"><div class=\"quotient up\" id=\"quotient\">\n";
  s += "<em id=\"now_value\">" + spec.now_value + "</em>\n";
  // Amount, percent and hidden word end up in one span with no separator added, so the parser has
  // to tell them apart by their markup.
  s += "<span class=\"fluc\" id=\"change_value_and_rate\">";
  if (spec.amount_span)
    s += "<span>" + *spec.amount_span + "</span>";
  s += spec.percent + "<span class=\"blind\">" + spec.hidden_word + "</span></span>\n";
  s += "</div>\n<table class=\"table_kos_index\" summary=\"코스피 지수\"><tr><th>거래량(천주)"
       "</th>";
  // Without a volume only its cell disappears; the heading before it and the amount cell after it
  // stay.
  if (spec.quant)
    s += "<td id=\"quant\">" + *spec.quant + "</td>";
  s += "<th>거래대금(백만)</th><td id=\"amount\">9,876,543</td></tr></table></div>\n";
  s += "</body>\n</html>\n";
  return s;
}

std::string index_page_b(const IndexPageB& spec) {
  std::string s = head("선물 : 네이버 증권", spec.meta_charset, false);
  s += "<div id=\"contentarea_left\"><table class=\"table_kos_index\" summary=\"선물 시세\">\n";
  s += "<tr><th>현재가</th><td id=\"now_value\"><strong>" + spec.now_value + "</strong></td>";
  // The direction of the change is given only by the image's alt text, and it goes away together
  // with the change.
  if (spec.change) {
    s += "<th>전일대비</th><td id=\"change_value\"><img src=\"https://ssl.pstatic.net/imgstock/"
         "images/ico_down.gif\" alt=\"" +
         spec.arrow + "\"><span>" + *spec.change + "</span></td>";
  }
  if (spec.rate)
    s += "<th>등락률</th><td id=\"change_rate\"><strong>" + *spec.rate + "</strong></td>";
  s += "</tr>\n</table></div>\n</body>\n</html>\n";
  return s;
}

std::string to_cp949(const std::string& utf8) {
  iconv_t cd = iconv_open("CP949", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1))
    throw std::runtime_error("no CP949 converter");
  // A CP949 character takes at most two bytes and a UTF-8 one at least one, so twice the input
  // length is always enough for a single iconv call.
  std::string out(utf8.size() * 2 + 16, '\0');
  auto* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  char* o = out.data();
  size_t o_left = out.size();
  const size_t r = iconv(cd, &in, &in_left, &o, &o_left);
  // Closed before the result is checked, so the converter is released on failure as well.
  iconv_close(cd);
  if (r == static_cast<size_t>(-1))
    throw std::runtime_error("text not representable in CP949");
  // Cuts off the unused tail: "가" is 3 bytes in UTF-8, so the buffer has 22, the result uses 2,
  // o_left is 20 and the string shrinks to 2.
  out.resize(out.size() - o_left);
  return out;
}

}  // namespace quorvane::test
