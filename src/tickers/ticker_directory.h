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
  // A list whose bytes are `built_in` (the copy built into the program) when given, else the
  // file at `path`; `path` names it in messages either way. The bytes outlive the directory.
  TickerDirectory(std::filesystem::path path, std::optional<std::string_view> built_in);
  TickerDirectory(const TickerDirectory&) = delete;
  TickerDirectory& operator=(const TickerDirectory&) = delete;

  // The list's elements. The first successful call reads the file; later calls return the kept
  // list without touching it. A missing, unreadable or invalid file throws std::runtime_error
  // and nothing is kept, so the next call reads the file again.
  const std::vector<TickerListing>& load();

  // Up to `limit` (name, code) pairs, file order, of the elements whose name holds `keyword`
  // (trimmed; exact, case-sensitive). A keyword made only of the initial consonants a Hangul
  // syllable can start with (ㄱ ㄲ ㄴ ... ㅎ) instead matches the names whose syllables' initial
  // consonants hold it as a run: "ㅅㅅㅈㅈ" finds 삼성전자; anything in a name other than
  // Hangul syllables is left out of its initials. A blank keyword gives nothing without reading
  // the file. Throws what load() throws, and std::runtime_error for an element without a name
  // that the scan reaches or a matching element without a code.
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
  // The list with the initials of each name, computed once with it.
  const std::vector<std::string>& initials_();

  const std::filesystem::path path_;
  const std::optional<std::string_view> built_in_;
  // Each guards the member below it until that member is set; once set, it never changes and
  // is read without the lock by whoever got it back from load() or names_by_code().
  std::mutex load_mutex_;
  std::optional<std::vector<TickerListing>> entries_;
  std::vector<std::string> initials_by_entry_;  // one per element, set with entries_
  std::mutex by_code_mutex_;
  std::optional<std::map<std::string, std::string, std::less<>>> by_code_;
};

// The initial consonants of the Hangul syllables of `name`, one letter each: 'A' + the
// consonant's place in ㄱ ㄲ ㄴ ㄷ ㄸ ㄹ ㅁ ㅂ ㅃ ㅅ ㅆ ㅇ ㅈ ㅉ ㅊ ㅋ ㅌ ㅍ ㅎ. Everything else is
// left out.
std::string hangul_initials(std::string_view name);

// The same letters for a keyword made only of those consonants (as compatibility jamo,
// U+3131..U+314E); nullopt for any other keyword, the empty one included.
std::optional<std::string> initials_keyword(std::string_view keyword);

// The shipped list, "tickers/kr.json" in the resource folder.
TickerDirectory& kr_tickers();

// The display name of a watch item, for the name lookup the application runs on its pool, where
// `source` serves `market`: for "KR" the listed name (from `kr`), or when the list has none (or
// cannot be read) the name `source` finds on the stock's page; for "US" and the index codes
// `source->get_name(code)`; for a market code nobody knows (served by the Korean stock source),
// the code. Any failure, a null source, or an empty name gives `code`. Never throws.
std::string resolve_watch_name(const std::string& market, const std::string& code,
                               TickerDirectory& kr, QuoteProvider* source);

}  // namespace quorvane
