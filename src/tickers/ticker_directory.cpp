#include "tickers/ticker_directory.h"

#include "base/paths.h"
#include "util/text.h"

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

}  // namespace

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

const std::vector<TickerListing>& TickerDirectory::load() {
  // Held while reading, so that threads asking first at once wait for one read; a failed read
  // leaves entries_ empty and the next caller reads again.
  std::lock_guard lock(load_mutex_);
  if (!entries_) {
    const std::string bytes = read_file_bytes(path_);
    try {
      entries_ = parse_ticker_list(bytes);
    } catch (const std::exception& e) {
      throw std::runtime_error(path_text(path_) + ": " + e.what());
    }
  }
  return *entries_;
}

std::vector<TickerDirectory::SearchHit> TickerDirectory::search(std::string_view keyword,
                                                                std::size_t limit) {
  std::vector<SearchHit> hits;
  keyword = strip_space(keyword);
  if (keyword.empty() || limit == 0)
    return hits;
  const auto& listings = load();
  // Hangul syllables share their first bytes, so a plain find stops at nearly every character of
  // a Korean name; the skip table jumps over them (about three times faster on the full list).
  const std::boyer_moore_horspool_searcher searcher(keyword.begin(), keyword.end());
  for (std::size_t i = 0; i < listings.size() && hits.size() < limit; ++i) {
    const TickerListing& listing = listings[i];
    if (!listing.name)
      throw element_error(path_, i, "name");
    if (std::search(listing.name->begin(), listing.name->end(), searcher) == listing.name->end())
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
  static TickerDirectory directory(resource_path("tickers/kr.json"));
  return directory;
}

std::string resolve_watch_name(const std::string& market, const std::string& code,
                               TickerDirectory& kr, QuoteProvider* source) {
  std::string name;
  try {
    if (market == "KR")
      name = kr.name_of(code);
    else if (source != nullptr)
      name = source->get_name(code);
  } catch (...) {
    // Quiet by design: a missing or broken list, or a source without names, leaves the code.
  }
  return name.empty() ? code : name;
}

}  // namespace quorvane
