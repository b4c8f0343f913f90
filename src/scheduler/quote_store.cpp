#include "scheduler/quote_store.h"

namespace quorvane {

void QuoteStore::put(const CacheKey& key, CacheEntry entry) {
  std::lock_guard lock(mutex_);
  entries_[key] = std::move(entry);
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
  entries_.erase(key);
}

void QuoteStore::mark_loading(const CacheKey& key) {
  std::lock_guard lock(mutex_);
  entries_[key] = CacheEntry::loading();
}

void QuoteStore::mark_loading(const std::vector<CacheKey>& keys) {
  std::lock_guard lock(mutex_);
  for (const CacheKey& key : keys)
    entries_[key] = CacheEntry::loading();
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
  entries_.clear();
}

}  // namespace quorvane
