/*
 * Holds the entries in one map behind one mutex; put and both mark_loading overloads go through
 * replace, which passes the old entry's history on. Each writer raises the version under the lock
 * before it touches the map, even when the map ends up unchanged. A reader should call version()
 * before snapshot(): a change that slips in between then shows as a newer version next time.
 */
#include "scheduler/quote_store.h"

namespace quorvane {

namespace {

// `entry` with the history of `previous` wherever it has none of its own.
void carry_history(CacheEntry& entry, const CacheEntry& previous) {
  // An ok entry at 100, then loading, then an error at 160 leaves last_ok 100 and last_error 160.
  if (!entry.last_ok)
    entry.last_ok = previous.last_ok;
  if (!entry.last_error)
    entry.last_error = previous.last_error;
}

void replace(std::map<CacheKey, CacheEntry>& entries, const CacheKey& key, CacheEntry entry) {
  auto it = entries.find(key);
  if (it == entries.end()) {
    entries.emplace(key, std::move(entry));
    return;
  }
  // Must come before the assignment, which overwrites the old history.
  carry_history(entry, it->second);
  it->second = std::move(entry);
}

}  // namespace

void QuoteStore::put(const CacheKey& key, CacheEntry entry) {
  std::lock_guard lock(mutex_);
  version_.fetch_add(1, std::memory_order_release);
  replace(entries_, key, std::move(entry));
}

std::optional<CacheEntry> QuoteStore::get(const CacheKey& key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end())
    return std::nullopt;
  return it->second;
}

void QuoteStore::erase(const CacheKey& key) {
  std::lock_guard lock(mutex_);
  version_.fetch_add(1, std::memory_order_release);
  // The history goes too: a later put of this key inherits none.
  entries_.erase(key);
}

void QuoteStore::mark_loading(const CacheKey& key) {
  std::lock_guard lock(mutex_);
  version_.fetch_add(1, std::memory_order_release);
  replace(entries_, key, CacheEntry::loading());
}

void QuoteStore::mark_loading(const std::vector<CacheKey>& keys) {
  std::lock_guard lock(mutex_);
  version_.fetch_add(1, std::memory_order_release);
  for (const CacheKey& key : keys)
    replace(entries_, key, CacheEntry::loading());
}

std::size_t QuoteStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::map<CacheKey, CacheEntry> QuoteStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void QuoteStore::clear() {
  std::lock_guard lock(mutex_);
  version_.fetch_add(1, std::memory_order_release);
  entries_.clear();
}

}  // namespace quorvane
