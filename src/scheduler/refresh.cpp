#include "scheduler/refresh.h"

#include "base/logging.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>

namespace quorvane {

namespace {

std::optional<Quote> fetch(QuoteProvider* provider, const std::string& code) {
  if (provider == nullptr)
    return std::nullopt;
  try {
    return provider->get_quote(code);
  } catch (...) {
    return std::nullopt;  // a source that raises counts as no quote
  }
}

// The outcomes of a full refresh's fetch jobs, in the order they complete.
struct Completions {
  struct Done {
    size_t index;
    std::optional<Quote> quote;
    bool ran;  // false when the pool dropped the job (shutdown)
  };
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Done> done;

  void post(Done d) {
    {
      std::lock_guard lk(mu);
      done.push_back(std::move(d));
    }
    cv.notify_one();
  }
  Done take() {
    std::unique_lock lk(mu);
    cv.wait(lk, [this] { return !done.empty(); });
    Done d = std::move(done.front());
    done.pop_front();
    return d;
  }
};

// One fetch job's report. A job the pool drops without running still reports, from here, so
// the refresh waiting for it never hangs.
struct JobReport {
  std::shared_ptr<Completions> completions;
  size_t index;
  bool reported = false;
  JobReport(std::shared_ptr<Completions> c, size_t i) : completions(std::move(c)), index(i) {}
  JobReport(const JobReport&) = delete;
  JobReport& operator=(const JobReport&) = delete;
  ~JobReport() {
    if (!reported)
      completions->post({index, std::nullopt, false});
  }
};

double percent_move(double price, double prev_close) {
  return (price - prev_close) / prev_close * 100;
}

}  // namespace

double single_refresh_percent(const Quote& q) {
  return q.prev_close != 0 ? percent_move(q.price, q.prev_close) : 0.0;
}

double full_refresh_percent(const Quote& q) {
  return (q.price != 0 && q.prev_close != 0) ? percent_move(q.price, q.prev_close) : 0.0;
}

bool RefreshScheduler::full_refresh_running() const {
  std::unique_lock lock(full_refresh_mutex_, std::try_to_lock);
  return !lock.owns_lock();
}

RefreshScheduler::RefreshScheduler(RefreshContext ctx) : ctx_(std::move(ctx)) {}

std::vector<WatchItem> RefreshScheduler::enabled_items_() const {
  std::vector<WatchItem> out;
  const ConfigSnapshot snap = ctx_.config_snapshot();
  if (!snap || !snap->watchlist)
    return out;
  for (const WatchItem& item : *snap->watchlist) {
    if (item.enabled)
      out.push_back(item);
  }
  return out;
}

const char* RefreshScheduler::provider_name_(const QuoteProvider* p) const {
  return p != nullptr ? p->class_name() : "none";
}

void RefreshScheduler::run() {
  spdlog::info("WORKER: advanced scheduler started");
  while (ctx_.running.load()) {
    double sleep = TICK_SEC;
    try {
      sleep = tick().sleep;
    } catch (...) {
      // A failing tick (trading hours, memory) must not end the thread: the next one retries.
      log_exception("WORKER: tick failed: " + exception_message());
    }
    if (!ctx_.running.load())
      break;
    ctx_.clock.sleep_for(sleep);
  }
}

RefreshScheduler::Tick RefreshScheduler::tick() {
  const std::vector<WatchItem> items = enabled_items_();
  if (items.empty())
    return {std::nullopt, TICK_SEC};

  const double now = ctx_.clock.wall_now();
  const auto utc_now = to_time_point(now);
  // Each market's hours are asked at most once per tick, all with the same time.
  std::optional<bool> kr_open, us_open;
  auto interval = [&](const std::string& market) -> double {
    if (market == "US") {
      if (!us_open)
        us_open = ctx_.is_market_open("US", utc_now);
      return *us_open ? MIN_REFRESH_US_OPEN : MIN_REFRESH_US_CLOSE;
    }
    if (!kr_open)
      kr_open = ctx_.is_market_open("KR", utc_now);
    return *kr_open ? MIN_REFRESH_KR_OPEN : MIN_REFRESH_KR_CLOSE;
  };

  const WatchItem* candidate = nullptr;
  std::optional<double> best_rev;
  for (const WatchItem& item : items) {
    const std::optional<CacheEntry> entry = ctx_.quotes.get({item.market, item.code});
    if (!entry || !entry->rev) {
      candidate = &item;  // never fetched (or in flight): first such item wins at once
      break;
    }
    const double rev = *entry->rev;
    if (now >= rev + interval(item.market) && (!best_rev || rev < *best_rev)) {
      candidate = &item;
      best_rev = rev;
    }
  }

  Tick result;
  if (candidate != nullptr) {
    result.submitted = *candidate;
    ctx_.pool.submit([this, item = *candidate] { refresh_item(item); });
  }
  result.sleep = std::max(0.1, TICK_SEC + ctx_.random.uniform(TICK_JITTER_MIN, TICK_JITTER_MAX));
  return result;
}

void RefreshScheduler::refresh_item(const WatchItem& item) {
  try {
    const CacheKey key{item.market, item.code};
    ctx_.quotes.mark_loading(key);
    const std::optional<Quote> q = fetch(ctx_.source_for(item.market), item.code);
    if (q) {
      ctx_.quotes.put(key, CacheEntry::ok(*q, ctx_.clock.wall_now()));
      ctx_.check_alert(item, q->price, single_refresh_percent(*q));
    } else {
      ctx_.quotes.put(key, CacheEntry::error(ctx_.clock.wall_now()));
    }
    ctx_.ui_commands.post(UiCommand::refresh_menu());
  } catch (...) {
    // A failing alert check ends this refresh here; like every background job it ends quietly.
  }
}

void RefreshScheduler::refresh_all() {
  std::unique_lock busy(full_refresh_mutex_, std::try_to_lock);
  if (!busy.owns_lock())
    return;  // the running full refresh covers the same items
  try {
    const std::vector<WatchItem> items = enabled_items_();
    if (items.empty())
      return;
    std::vector<CacheKey> keys;
    keys.reserve(items.size());
    for (const WatchItem& item : items)
      keys.emplace_back(item.market, item.code);
    ctx_.quotes.mark_loading(keys);
    auto completions = std::make_shared<Completions>();
    for (size_t i = 0; i < items.size(); ++i) {
      QuoteProvider* provider = ctx_.source_for(items[i].market);
      auto report = std::make_shared<JobReport>(completions, i);
      ctx_.pool.submit([report, provider, code = items[i].code] {
        std::optional<Quote> q = fetch(provider, code);
        report->reported = true;
        report->completions->post({report->index, std::move(q), true});
      });
      spdlog::info("REFRESH {} {} provider={}", items[i].market, items[i].code,
                   provider_name_(provider));
    }
    for (size_t taken = 0; taken < items.size(); ++taken) {
      Completions::Done d = completions->take();
      if (!d.ran)
        return;  // the pool is shutting down: the program is quitting
      const WatchItem& item = items[d.index];
      const CacheKey key{item.market, item.code};
      if (d.quote) {
        ctx_.quotes.put(key, CacheEntry::ok(*d.quote, ctx_.clock.wall_now()));
        ctx_.check_alert(item, d.quote->price, full_refresh_percent(*d.quote));
      } else {
        ctx_.quotes.put(key, CacheEntry::error(ctx_.clock.wall_now()));
      }
    }
    ctx_.ui_commands.post(UiCommand::refresh_menu());
  } catch (...) {
    // A failing alert check ends the refresh here: the results not yet taken stay "loading" and
    // no menu refresh is posted. The lock is released on the way out.
  }
}

}  // namespace quorvane
