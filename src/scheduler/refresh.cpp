#include "scheduler/refresh.h"

#include "base/logging.h"
#include "providers/holdings.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <string>

namespace quorvane {

// The outcome of one full-refresh fetch job.
struct FetchDone {
  size_t index = 0;
  std::optional<Quote> quote;
  bool ran = false;  // false when the pool dropped the job (shutdown)
};

namespace {

std::optional<Quote> get_quote(QuoteProvider* provider, const std::string& code) {
  if (provider == nullptr)
    return std::nullopt;
  try {
    return provider->get_quote(code);
  } catch (...) {
    return std::nullopt;  // a source that raises counts as no quote
  }
}

// One fetch of `item`. The failures its source logs meanwhile count for the item, so that only
// the first record of a run of the same error carries its trace; the quote that ends a run is
// logged here.
std::optional<Quote> fetch(QuoteProvider* provider, const WatchItem& item, FailureLog& failures,
                           Clock& clock) {
  FailureScope attempt(failures, item.market + " " + item.code, clock.wall_now());
  std::optional<Quote> q = get_quote(provider, item.code);
  if (!q) {
    attempt.failed();
    return q;
  }
  if (const std::optional<FailureRun> run = attempt.succeeded()) {
    spdlog::info("REFRESH {} {}: quote again after {} failed {} over {}", item.market, item.code,
                 run->failures, run->failures == 1 ? "fetch" : "fetches",
                 elapsed_text(clock.wall_now() - run->first_failure));
  }
  return q;
}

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

double RefreshScheduler::refresh_interval(const std::string& market, bool hours_open) {
  const Market& m = market_of(market);
  return hours_open ? m.refresh_open_sec : m.refresh_closed_sec;
}

double RefreshScheduler::longest_open_gap(const std::string& market, std::size_t enabled_items) {
  const double round = static_cast<double>(enabled_items) * (TICK_SEC + TICK_JITTER_MAX);
  return std::max(refresh_interval(market, true), round);
}

bool RefreshScheduler::full_refresh_running() const {
  return full_refresh_busy_.load();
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
  // The won price of a dollar, for the totals of US holdings: fetched like a US item.
  const WatchItem rate = usd_krw_item();
  const bool listed = std::any_of(out.begin(), out.end(), [&](const WatchItem& item) {
    return item.market == rate.market && item.code == rate.code;
  });
  if (!listed && needs_usd_krw(*snap->watchlist))
    out.push_back(rate);
  return out;
}

const char* RefreshScheduler::provider_name_(const QuoteProvider* p) const {
  return p != nullptr ? p->class_name() : "none";
}

void RefreshScheduler::run() {
  spdlog::info("WORKER: advanced scheduler started");
  while (ctx_.running.load()) {
    changed_ = false;  // a change from here on ends the sleep below at once
    double sleep = TICK_SEC;
    std::optional<double> quiet_until;
    try {
      const Tick t = tick();
      sleep = t.sleep;
      if (!t.submitted)
        quiet_until = quiet_until_();
    } catch (...) {
      // A failing tick (trading hours, memory) must not end the thread: the next one retries.
      log_exception("WORKER: tick failed: " + exception_message());
    }
    if (!ctx_.running.load())
      break;
    if (quiet_until)
      ctx_.clock.sleep_until(*quiet_until, [this] { return changed_.load(); });
    else
      ctx_.clock.sleep_for(sleep);
  }
}

void RefreshScheduler::wake() {
  changed_ = true;
  ctx_.clock.wake_sleepers();
}

// An item falls due at the first time t at which t >= rev + its interval under the hours at t.
// Trading hours begin and end on whole minutes, and the Seoul and New York offsets are whole
// hours, so the hours are asked now and at each minute's start up to the horizon: an opening
// that shortens an interval ends the sleep when it comes (a close, which lengthens one, at most
// costs one tick that finds nothing due).
std::optional<double> RefreshScheduler::quiet_until_() const {
  const std::vector<WatchItem> items = enabled_items_();
  const double now = ctx_.clock.wall_now();
  const double horizon = now + MAX_QUIET_SEC;
  if (items.empty())
    return horizon;  // nothing to fetch until the watch list changes, which wakes the loop
  // Per hours market: the start of each span of unchanged hours, and whether it is open.
  using Spans = std::vector<std::pair<double, bool>>;
  std::map<std::string, Spans> hours;
  auto spans_of = [&](const std::string& market) -> const Spans& {
    const std::string h = hours_market(market);
    auto it = hours.find(h);
    if (it == hours.end()) {
      Spans spans{{now, ctx_.is_market_open(h, to_time_point(now))}};
      for (double minute = (std::floor(now / 60) + 1) * 60; minute < horizon; minute += 60)
        spans.emplace_back(minute, ctx_.is_market_open(h, to_time_point(minute)));
      it = hours.emplace(h, std::move(spans)).first;
    }
    return it->second;
  };
  double until = horizon;
  for (const WatchItem& item : items) {
    const std::optional<CacheEntry> entry = ctx_.quotes.get({item.market, item.code});
    if (!entry || !entry->rev)
      return std::nullopt;  // never fetched, or in flight: the ticks go on
    const Spans& spans = spans_of(item.market);
    for (size_t i = 0; i < spans.size(); ++i) {
      const double end = i + 1 < spans.size() ? spans[i + 1].first : horizon;
      const double due =
          std::max(spans[i].first, *entry->rev + refresh_interval(item.market, spans[i].second));
      if (due < end) {
        until = std::min(until, due);
        break;
      }
    }
  }
  return until;
}

RefreshScheduler::Tick RefreshScheduler::tick() {
  const std::vector<WatchItem> items = enabled_items_();
  if (items.empty())
    return {std::nullopt, TICK_SEC};

  const double now = ctx_.clock.wall_now();
  const auto utc_now = to_time_point(now);
  // Each market's hours are asked at most once per tick, all with the same time.
  std::map<std::string, bool> open;
  auto interval = [&](const std::string& market) -> double {
    const std::string hours = hours_market(market);
    auto it = open.find(hours);
    if (it == open.end())
      it = open.emplace(hours, ctx_.is_market_open(hours, utc_now)).first;
    return refresh_interval(market, it->second);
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
    const std::optional<Quote> q = fetch(ctx_.source_for(item.market), item, failures_, ctx_.clock);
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

// A full refresh in flight. Its fetch jobs hand their outcomes here; whichever job finds no
// one taking them takes them itself, one at a time in the order they arrived, so the results
// are written in order of completion without a thread waiting for them.
struct RefreshScheduler::FullRefresh {
  std::vector<WatchItem> items;
  std::function<void()> done;
  std::mutex mu;
  std::deque<FetchDone> arrived;  // under mu
  bool taking = false;            // under mu: a job is taking outcomes
  bool ended = false;             // under mu
  size_t taken = 0;               // by the taking job only
};

namespace {

// One fetch job's report. A job the pool drops without running still reports, from its
// destructor, so the refresh always ends.
struct JobReport {
  std::function<void(FetchDone)> report;
  size_t index;
  bool reported = false;
  JobReport(std::function<void(FetchDone)> r, size_t i) : report(std::move(r)), index(i) {}
  JobReport(const JobReport&) = delete;
  JobReport& operator=(const JobReport&) = delete;
  ~JobReport() {
    if (!reported)
      report({index, std::nullopt, false});
  }
};

}  // namespace

void RefreshScheduler::refresh_all(std::function<void()> done) {
  bool idle = false;
  if (!full_refresh_busy_.compare_exchange_strong(idle, true))
    return;  // the running full refresh covers the same items
  std::shared_ptr<FullRefresh> run;
  try {
    run = std::make_shared<FullRefresh>();
    run->items = enabled_items_();
    run->done = std::move(done);
    if (run->items.empty()) {
      end_full_refresh_(*run);
      return;
    }
    std::vector<CacheKey> keys;
    keys.reserve(run->items.size());
    for (const WatchItem& item : run->items)
      keys.emplace_back(item.market, item.code);
    ctx_.quotes.mark_loading(keys);
    for (size_t i = 0; i < run->items.size(); ++i) {
      const WatchItem& item = run->items[i];
      QuoteProvider* provider = ctx_.source_for(item.market);
      auto report = std::make_shared<JobReport>(
          [this, run](FetchDone d) { take_outcome_(run, std::move(d)); }, i);
      ctx_.pool.submit([this, report, provider, item] {
        std::optional<Quote> q = fetch(provider, item, failures_, ctx_.clock);
        report->reported = true;
        report->report({report->index, std::move(q), true});
      });
      spdlog::info("REFRESH {} {} provider={}", item.market, item.code, provider_name_(provider));
    }
  } catch (...) {
    // A refresh that fails while starting ends here; jobs already submitted find it ended.
    if (run == nullptr)
      full_refresh_busy_.store(false);
    else
      end_full_refresh_(*run);
  }
}

void RefreshScheduler::take_outcome_(const std::shared_ptr<FullRefresh>& run, FetchDone d) {
  {
    std::lock_guard lk(run->mu);
    if (run->ended)
      return;
    run->arrived.push_back(std::move(d));
    if (run->taking)
      return;  // the job taking outcomes takes this one too
    run->taking = true;
  }
  for (;;) {
    FetchDone next;
    {
      std::lock_guard lk(run->mu);
      if (run->arrived.empty() || run->ended) {
        run->taking = false;
        return;
      }
      next = std::move(run->arrived.front());
      run->arrived.pop_front();
    }
    if (!take_one_(*run, next)) {
      end_full_refresh_(*run);
      return;
    }
    if (++run->taken == run->items.size()) {
      ctx_.ui_commands.post(UiCommand::refresh_menu());
      end_full_refresh_(*run);
      return;
    }
  }
}

bool RefreshScheduler::take_one_(FullRefresh& run, const FetchDone& d) {
  if (!d.ran)
    return false;  // the pool is shutting down: the program is quitting
  try {
    const WatchItem& item = run.items[d.index];
    const CacheKey key{item.market, item.code};
    if (d.quote) {
      ctx_.quotes.put(key, CacheEntry::ok(*d.quote, ctx_.clock.wall_now()));
      ctx_.check_alert(item, d.quote->price, full_refresh_percent(*d.quote));
    } else {
      ctx_.quotes.put(key, CacheEntry::error(ctx_.clock.wall_now()));
    }
    return true;
  } catch (...) {
    // A failing alert check ends the refresh here: the results not yet taken stay "loading" and
    // no menu refresh is posted.
    return false;
  }
}

void RefreshScheduler::end_full_refresh_(FullRefresh& run) {
  std::function<void()> done;
  {
    std::lock_guard lk(run.mu);
    if (run.ended)
      return;  // ended once already
    run.ended = true;
    run.arrived.clear();
    run.taking = false;
    done = std::move(run.done);
  }
  full_refresh_busy_.store(false);
  if (done)
    done();
}

}  // namespace quorvane
