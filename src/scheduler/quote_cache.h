#pragma once

#include "providers/quote.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace quorvane {

// The latest state of one (market, code) pair.
struct CacheEntry {
  enum class Status { loading, ok, error };
  Status status = Status::loading;
  std::optional<Quote> quote;  // set when ok
  std::optional<double> rev;   // completion time in seconds since the epoch, when ok or error

  static CacheEntry loading() { return {}; }
  static CacheEntry ok(const Quote& q, double rev) { return {Status::ok, q, rev}; }
  static CacheEntry error(double rev) { return {Status::error, std::nullopt, rev}; }
};

using CacheKey = std::pair<std::string, std::string>;  // (market, code)
using QuoteCache = std::map<CacheKey, CacheEntry>;

}  // namespace quorvane
