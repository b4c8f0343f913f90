#pragma once

#include "providers/quote.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane {

// One element of the ticker list as read. A member that is missing, or is not text, is absent:
// the operation that needs it fails when it meets the element.
struct TickerListing {
  std::optional<std::string> code;
  std::optional<std::string> name;

  bool operator==(const TickerListing&) const = default;
};

// The elements of a ticker list file's bytes, in file order. Throws std::runtime_error when the
// bytes start with a UTF-8 byte-order mark, are not JSON or are not one array.
std::vector<TickerListing> parse_ticker_list(std::string_view bytes);

// The Korean ticker list ("kr.json"): read on first use and kept for the run. Shared by the UI
// thread (search) and the pool's name lookups; the first use may come from several at once.
class TickerDirectory {
 public:
  using SearchHit = std::pair<std::string, std::string>;  // (name, code)

  explicit TickerDirectory(std::filesystem::path path);
  TickerDirectory(const TickerDirectory&) = delete;
  TickerDirectory& operator=(const TickerDirectory&) = delete;

  // The list's elements. The first successful call reads the file; later calls return the kept
  // list without touching it. A missing, unreadable or invalid file throws std::runtime_error
  // and nothing is kept, so the next call reads the file again.
  const std::vector<TickerListing>& load();

  // Up to `limit` (name, code) pairs, file order, of the elements whose name holds `keyword`
  // (trimmed; exact, case-sensitive). A blank keyword gives nothing without reading the file.
  // Throws what load() throws, and std::runtime_error for an element without a name that the
  // scan reaches or a matching element without a code.
  std::vector<SearchHit> search(std::string_view keyword, std::size_t limit = 50);

  // Code to name over the whole list, built on first use; a later element wins over an earlier
  // one with the same code. Throws what load() throws, and std::runtime_error when an element
  // lacks its code or name; nothing is kept then.
  const std::map<std::string, std::string, std::less<>>& names_by_code();

  // The name listed for `code` (exact), or `code` itself when the list has none. Throws what
  // names_by_code() throws.
  std::string name_of(const std::string& code);

  const std::filesystem::path& path() const { return path_; }

 private:
  const std::filesystem::path path_;
  // Each guards the member below it until that member is set; once set, it never changes and
  // is read without the lock by whoever got it back from load() or names_by_code().
  std::mutex load_mutex_;
  std::optional<std::vector<TickerListing>> entries_;
  std::mutex by_code_mutex_;
  std::optional<std::map<std::string, std::string, std::less<>>> by_code_;
};

// The shipped list, "tickers/kr.json" in the resource folder.
TickerDirectory& kr_tickers();

// The display name of a watch item, for the name lookup the application runs on its pool: the
// listed name for "KR" (from `kr`), else `source->get_name(code)`, where `source` serves
// `market` (for a market it does not know that is the Korean stock source, which has no names).
// Any failure, a null source, or an empty name gives `code`. Never throws.
std::string resolve_watch_name(const std::string& market, const std::string& code,
                               TickerDirectory& kr, QuoteProvider* source);

}  // namespace quorvane
