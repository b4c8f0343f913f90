#include "tickers/ticker_directory.h"

#include "base/paths.h"
#include "base/resources.h"
#include "markets/market_table.h"
#include "util/text.h"
#include "util/utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace quorvane {

namespace {

// Collects the listings straight from the reader's events: on the full list this takes less than
// half the time of building the document first (about 1 ms against 2.5 ms). Members other than
// "code" and "name" and anything nested deeper are skipped; a later duplicate member wins, as in a
// parsed document.
class ListingCollector final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<TickerListing> listings;
  std::string error;  // set when the reading stopped early

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }

  bool string(string_t& value) override {
    if (depth_ == 2 && member_ != nullptr) {
      *member_ = std::move(value);
      member_ = nullptr;
      return true;
    }
    return scalar();
  }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (depth_ == 2 && in_object_) {
      if (name == "code")
        member_ = &listings.back().code;
      else if (name == "name")
        member_ = &listings.back().name;
      else
        member_ = nullptr;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = std::string("not valid JSON: ") + e.what();
    return false;
  }

 private:
  bool top_level_not_array() {
    error = "top level is not an array";
    return false;
  }

  // A value that is not text: a "code" or "name" holding one counts as absent.
  void value_not_text() {
    if (depth_ == 2 && member_ != nullptr) {
      member_->reset();
      member_ = nullptr;
    }
  }

  bool scalar() {
    if (depth_ == 0)
      return top_level_not_array();
    if (depth_ == 1)
      listings.emplace_back();  // an element that is not an object has neither member
    value_not_text();
    return true;
  }

  bool open(bool object) {
    if (depth_ == 0 && object)
      return top_level_not_array();
    if (depth_ == 1) {
      listings.emplace_back();
      in_object_ = object;
    }
    value_not_text();
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;                                 // containers open
  bool in_object_ = false;                        // the current element is an object
  std::optional<std::string>* member_ = nullptr;  // where the next value at depth 2 goes
};

std::string read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot open " + path_text(path) + " for reading");
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad() || bytes.fail())
    throw std::runtime_error("cannot read " + path_text(path));
  return std::move(bytes).str();
}

std::runtime_error element_error(const std::filesystem::path& path, std::size_t index,
                                 const char* member) {
  return std::runtime_error(path_text(path) + ": element " + std::to_string(index) +
                            " has no text \"" + member + "\"");
}

constexpr char32_t FIRST_SYLLABLE = 0xAC00;  // 가
constexpr char32_t LAST_SYLLABLE = 0xD7A3;   // 힣
constexpr char32_t SYLLABLES_PER_INITIAL = 21 * 28;

// The compatibility jamo of the 19 initial consonants, in the syllables' order.
constexpr char32_t INITIAL_JAMO[19] = {0x3131, 0x3132, 0x3134, 0x3137, 0x3138, 0x3139, 0x3141,
                                       0x3142, 0x3143, 0x3145, 0x3146, 0x3147, 0x3148, 0x3149,
                                       0x314A, 0x314B, 0x314C, 0x314D, 0x314E};

std::optional<char> initial_of_jamo(char32_t c) {
  for (int i = 0; i < 19; ++i) {
    if (INITIAL_JAMO[i] == c)
      return static_cast<char>('A' + i);
  }
  return std::nullopt;
}

}  // namespace

std::string hangul_initials(std::string_view name) {
  std::string out;
  while (!name.empty()) {
    const std::optional<utf8::CodePoint> cp = utf8::decode_first(name);
    if (!cp) {
      name.remove_prefix(1);  // a broken byte is no syllable
      continue;
    }
    if (cp->value >= FIRST_SYLLABLE && cp->value <= LAST_SYLLABLE)
      out += static_cast<char>('A' + (cp->value - FIRST_SYLLABLE) / SYLLABLES_PER_INITIAL);
    name.remove_prefix(cp->length);
  }
  return out;
}

std::optional<std::string> initials_keyword(std::string_view keyword) {
  std::string out;
  while (!keyword.empty()) {
    const std::optional<utf8::CodePoint> cp = utf8::decode_first(keyword);
    if (!cp)
      return std::nullopt;
    const std::optional<char> initial = initial_of_jamo(cp->value);
    if (!initial)
      return std::nullopt;
    out += *initial;
    keyword.remove_prefix(cp->length);
  }
  if (out.empty())
    return std::nullopt;
  return out;
}

std::vector<TickerListing> parse_ticker_list(std::string_view bytes) {
  // The JSON reader would skip a byte-order mark quietly; the list format forbids one.
  if (bytes.starts_with("\xEF\xBB\xBF"))
    throw std::runtime_error("Unexpected UTF-8 BOM");
  ListingCollector collector;
  collector.listings.reserve(bytes.size() / 40);  // about one element per 40 bytes
  if (!nlohmann::json::sax_parse(bytes, &collector))
    throw std::runtime_error(collector.error.empty() ? "not valid JSON" : collector.error);
  return std::move(collector.listings);
}

TickerDirectory::TickerDirectory(std::filesystem::path path) : path_(std::move(path)) {}

TickerDirectory::TickerDirectory(std::filesystem::path path,
                                 std::optional<std::string_view> built_in)
    : path_(std::move(path)), built_in_(built_in) {}

const std::vector<TickerListing>& TickerDirectory::load() {
  // Held while reading, so that threads asking first at once wait for one read; a failed read
  // leaves entries_ empty and the next caller reads again.
  std::lock_guard lock(load_mutex_);
  if (!entries_) {
    std::string file_bytes;
    const std::string_view bytes = built_in_ ? *built_in_ : (file_bytes = read_file_bytes(path_));
    std::vector<TickerListing> listings;
    try {
      listings = parse_ticker_list(bytes);
    } catch (const std::exception& e) {
      throw std::runtime_error(path_text(path_) + ": " + e.what());
    }
    std::vector<std::string> initials;
    initials.reserve(listings.size());
    for (const TickerListing& listing : listings)
      initials.push_back(listing.name ? hangul_initials(*listing.name) : std::string());
    initials_by_entry_ = std::move(initials);
    entries_ = std::move(listings);
  }
  return *entries_;
}

const std::vector<std::string>& TickerDirectory::initials_() {
  load();
  return initials_by_entry_;  // set with entries_ and never changed after
}

std::vector<TickerDirectory::SearchHit> TickerDirectory::search(std::string_view keyword,
                                                                std::size_t limit) {
  std::vector<SearchHit> hits;
  keyword = strip_space(keyword);
  if (keyword.empty() || limit == 0)
    return hits;
  const auto& listings = load();
  const std::optional<std::string> by_initials = initials_keyword(keyword);
  const std::vector<std::string>& initials = initials_();
  // Hangul syllables share their first bytes, so a plain find stops at nearly every character of
  // a Korean name; the skip table jumps over them (about three times faster on the full list).
  const std::boyer_moore_horspool_searcher searcher(keyword.begin(), keyword.end());
  auto matches = [&](std::size_t i) {
    if (by_initials)
      return initials[i].find(*by_initials) != std::string::npos;
    const std::string& name = *listings[i].name;
    return std::search(name.begin(), name.end(), searcher) != name.end();
  };
  for (std::size_t i = 0; i < listings.size() && hits.size() < limit; ++i) {
    const TickerListing& listing = listings[i];
    if (!listing.name)
      throw element_error(path_, i, "name");
    if (!matches(i))
      continue;
    if (!listing.code)
      throw element_error(path_, i, "code");
    hits.emplace_back(*listing.name, *listing.code);
  }
  return hits;
}

const std::map<std::string, std::string, std::less<>>& TickerDirectory::names_by_code() {
  std::lock_guard lock(by_code_mutex_);
  if (!by_code_) {
    const auto& listings = load();
    std::map<std::string, std::string, std::less<>> names;
    for (std::size_t i = 0; i < listings.size(); ++i) {
      const TickerListing& listing = listings[i];
      if (!listing.code)
        throw element_error(path_, i, "code");
      if (!listing.name)
        throw element_error(path_, i, "name");
      names.insert_or_assign(*listing.code, *listing.name);
    }
    by_code_ = std::move(names);
  }
  return *by_code_;
}

std::string TickerDirectory::name_of(const std::string& code) {
  const auto& names = names_by_code();
  auto it = names.find(code);
  return it != names.end() ? it->second : code;
}

TickerDirectory& kr_tickers() {
  static TickerDirectory directory(resource_path("tickers/kr.json"),
                                   embedded_resource("tickers/kr.json"));
  return directory;
}

std::string resolve_watch_name(const std::string& market, const std::string& code,
                               TickerDirectory& kr, QuoteProvider* source) {
  // The list names Korean stocks, the one market with a Korean stock venue.
  const bool korean_stock = market_of(market).venue == Venue::krx_stock;
  std::string name;
  try {
    if (korean_stock)
      name = kr.name_of(code);
  } catch (...) {
    // Quiet by design: a missing or broken list leaves the name to the stock's page.
  }
  try {
    if (korean_stock) {
      // ETFs, ETNs and listings newer than the list: the stock's own page names them.
      if ((name.empty() || name == code) && source != nullptr && !code.empty())
        name = source->get_name(code);
    } else if (source != nullptr && quote_source_for(market) != QuoteSourceKind::kr) {
      // A market code nobody knows is quoted from the Korean stock page but keeps its code.
      name = source->get_name(code);
    }
  } catch (...) {
    // Quiet by design: a source without names or a page that cannot be had leaves the code.
  }
  return name.empty() ? code : name;
}

}  // namespace quorvane
