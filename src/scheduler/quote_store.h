#pragma once

#include "providers/quote.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

// The latest state of one (market, code) pair.
struct CacheEntry {
  enum class Status { loading, ok, error };
  Status status = Status::loading;
  std::optional<Quote> quote;  // set when ok
  std::optional<double> rev;   // completion time in seconds since the epoch, when ok or error
  // The pair's history, kept by the store across the entries it replaces: the end of the last
  // successful fetch and of the last failed one (wall time, like rev). Never reset by loading.
  std::optional<double> last_ok;
  std::optional<double> last_error;

  static CacheEntry loading() { return {}; }
  static CacheEntry ok(const Quote& q, double rev) { return {Status::ok, q, rev, rev, {}}; }
  static CacheEntry error(double rev) { return {Status::error, std::nullopt, rev, {}, rev}; }

  bool operator==(const CacheEntry&) const = default;
};

using CacheKey = std::pair<std::string, std::string>;  // (market, code)

// The latest quote state of every watched pair, shared by the refreshes (pool threads), the
// scheduler thread and the price rows (UI thread). Every operation takes the store's own lock
// once and hands out copies, so no caller ever holds a reference into the map.
class QuoteStore {
 public:
  // Replaces the pair's entry; the new entry takes over the pair's history (last_ok,
  // last_error) where it brings no time of its own.
  void put(const CacheKey& key, CacheEntry entry);
  std::optional<CacheEntry> get(const CacheKey& key) const;
  void erase(const CacheKey& key);
  void mark_loading(const CacheKey& key);
  // Marks several pairs at once, so a reader sees all of them loading or none.
  void mark_loading(const std::vector<CacheKey>& keys);

  std::size_t size() const;
  std::map<CacheKey, CacheEntry> snapshot() const;
  void clear();
  // Grows with every change of any entry: a reader that saw the same version saw the same store.
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mutex_;
  std::atomic<std::uint64_t> version_{0};
  std::map<CacheKey, CacheEntry> entries_;
};

}  // namespace quorvane
