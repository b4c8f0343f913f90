#include "scheduler/refresh.h"

#include "base/logging.h"
#include "presentation/row_texts.h"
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
  bool ran = false;   // false when the pool dropped the job (shutdown)
  bool held = false;  // nothing was sent: the source's host is held back
};

namespace {

std::optional<Quote> get_quote(QuoteProvider* provider, const std::string& code, bool extended) {
  if (provider == nullptr)
    return std::nullopt;
  try {
    return extended ? provider->get_extended_quote(code) : provider->get_quote(code);
  } catch (...) {
    return std::nullopt;  // a source that raises counts as no quote
  }
}

struct Fetched {
  std::optional<Quote> quote;
  bool held = false;       // nothing was sent: the source's host is held back
  bool recovered = false;  // the quote ends a run of failed fetches
};

// One fetch of `item`. The failures its source logs meanwhile count for the item, so that only
// the first record of a run of the same error carries its trace; the quote that ends a run is
// logged here. A fetch its host's rest held back counts as no attempt at all.
Fetched fetch(QuoteProvider* provider, const WatchItem& item, bool extended, FailureLog& failures,
              Clock& clock) {
  FailureScope attempt(failures, item.market + " " + item.code, clock.wall_now());
  Fetched out;
  out.quote = get_quote(provider, item.code, extended);
  if (!out.quote) {
    out.held = attempt.host_held() && !attempt.failure_noted();
    if (!out.held)
      attempt.failed();
    return out;
  }
  if (const std::optional<FailureRun> run = attempt.succeeded()) {
    out.recovered = true;
    spdlog::info("REFRESH {} {}: quote again after {} failed {} over {}", item.market, item.code,
                 run->failures, run->failures == 1 ? "fetch" : "fetches",
                 elapsed_text(clock.wall_now() - run->first_failure));
  }
  return out;
}

// The hold on each source's host, asked at most once per scan of the items.
class HostHolds {
 public:
  explicit HostHolds(const std::function<QuoteProvider*(const std::string&)>& source_for)
      : source_for_(source_for) {}

  const std::optional<HostHold>& of(const std::string& market) {
    QuoteProvider* source = source_for_(market);
    auto it = asked_.find(source);
    if (it == asked_.end()) {
      it = asked_.emplace(source, source != nullptr ? source->host_hold() : std::nullopt).first;
    }
    return it->second;
  }

 private:
  const std::function<QuoteProvider*(const std::string&)>& source_for_;
  std::map<const QuoteProvider*, std::optional<HostHold>> asked_;
};

}  // namespace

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
    std::optional<double> quiet;
    try {
      const Tick t = tick();
      sleep = t.sleep;
      if (!t.submitted)
        quiet = quiet_until();
    } catch (...) {
      // A failing tick (trading hours, memory) must not end the thread: the next one retries.
      log_exception("WORKER: tick failed: " + exception_message());
    }
    if (!ctx_.running.load())
      break;
    if (quiet)
      ctx_.clock.sleep_until(*quiet, [this] { return changed_.load(); });
    else
      ctx_.clock.sleep_for(sleep);
  }
}

void RefreshScheduler::wake() {
  changed_ = true;
  ctx_.clock.wake_sleepers();
}

bool RefreshScheduler::extended_hours_(const std::string& market) const {
  if (!ctx_.session_of)
    return false;
  const SessionKind kind = ctx_.session_of(market, to_time_point(ctx_.clock.wall_now())).kind;
  return kind == SessionKind::pre_market || kind == SessionKind::after_market;
}

RefreshScheduler::Pace RefreshScheduler::pace_at_(const std::string& market, double at) const {
  Pace pace;
  const auto t = to_time_point(at);
  if (ctx_.session_of) {
    // The session knows the days of their own hours (a late opening, an early close) that the
    // weekly hours do not: its regular session is what the open interval paces.
    pace.session = ctx_.session_of(market, t);
    pace.hours_open = pace.session->kind == SessionKind::regular;
  } else {
    pace.hours_open = ctx_.is_market_open(hours_market(market), t);
  }
  return pace;
}

std::optional<double> RefreshScheduler::due_under_(const std::string& market,
                                                   const CacheEntry& entry, const Pace& pace,
                                                   double from) {
  const double rev = entry.rev.value_or(from);
  if (!pace.session || pace.session->trading())
    return std::max(from, rev + refresh_interval(market, pace.hours_open));
  // Closed: one fetch a closed interval after the last session's end brings its closing
  // figures; after that nothing can change until the next session opens.
  const double since = static_cast<double>(pace.session->since.time_since_epoch().count()) +
                       refresh_interval(market, false);
  if (entry.last_ok && *entry.last_ok >= since)
    return std::nullopt;
  const bool failed_since = entry.last_error && *entry.last_error >= since &&
                            (!entry.last_ok || *entry.last_error > *entry.last_ok);
  return std::max({from, since, failed_since ? rev + CLOSED_RETRY_SEC : from});
}

// An item falls due at the first time t at which its pace at t lets it: t >= rev + its interval
// under the hours at t while its market has a session, the one closing fetch while it has none.
// Hours and sessions begin and end on whole minutes, and the Seoul and New York offsets are
// whole hours, so the pace is asked now and at each minute's start up to the horizon: an opening
// that shortens an interval ends the sleep when it comes (a close, which lengthens one, at most
// costs one tick that finds nothing due).
std::optional<double> RefreshScheduler::quiet_until() const {
  const std::vector<WatchItem> items = enabled_items_();
  const double now = ctx_.clock.wall_now();
  const double horizon = now + MAX_QUIET_SEC;
  if (items.empty())
    return horizon;  // nothing to fetch until the watch list changes, which wakes the loop
  // Per market: the start of each span of unchanged pace, and the pace.
  using Spans = std::vector<std::pair<double, Pace>>;
  std::map<std::string, Spans> paces;
  auto spans_of = [&](const std::string& market) -> const Spans& {
    auto it = paces.find(market);
    if (it == paces.end()) {
      Spans spans{{now, pace_at_(market, now)}};
      for (double minute = (std::floor(now / 60) + 1) * 60; minute < horizon; minute += 60)
        spans.emplace_back(minute, pace_at_(market, minute));
      it = paces.emplace(market, std::move(spans)).first;
    }
    return it->second;
  };
  HostHolds holds(ctx_.source_for);
  double until = horizon;
  for (const WatchItem& item : items) {
    const std::optional<CacheEntry> entry = ctx_.quotes.get({item.market, item.code});
    const std::optional<HostHold>& hold = holds.of(item.market);
    if (!entry || !entry->rev) {
      if (!hold)
        return std::nullopt;                 // never fetched, or in flight: the ticks go on
      until = std::min(until, hold->until);  // due the moment its host may be asked again
      continue;
    }
    // A held host's items are due no sooner than the hold ends.
    const double not_before = hold ? hold->until : now;
    const Spans& spans = spans_of(item.market);
    for (size_t i = 0; i < spans.size(); ++i) {
      const double end = i + 1 < spans.size() ? spans[i + 1].first : horizon;
      const std::optional<double> due =
          due_under_(item.market, *entry, spans[i].second, std::max(spans[i].first, not_before));
      if (due && *due < end) {
        until = std::min(until, *due);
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
  // Each market's pace is asked at most once per tick, all with the same time.
  std::map<std::string, Pace> paces;
  auto pace = [&](const std::string& market) -> const Pace& {
    auto it = paces.find(market);
    if (it == paces.end())
      it = paces.emplace(market, pace_at_(market, now)).first;
    return it->second;
  };

  HostHolds holds(ctx_.source_for);
  const WatchItem* candidate = nullptr;
  std::optional<double> best_rev;
  for (const WatchItem& item : items) {
    if (holds.of(item.market))
      continue;  // its host rests or is slowed: nothing may go to it now
    const std::optional<CacheEntry> entry = ctx_.quotes.get({item.market, item.code});
    if (!entry || !entry->rev) {
      candidate = &item;  // never fetched (or in flight): first such item wins at once
      break;
    }
    const double rev = *entry->rev;
    const std::optional<double> due = due_under_(item.market, *entry, pace(item.market), now);
    if (due && now >= *due && (!best_rev || rev < *best_rev)) {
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
    QuoteProvider* source = ctx_.source_for(item.market);
    // A held host is not asked; the entry, and so the row's last quote, stays as it is.
    const bool held = source != nullptr && source->host_hold();
    const std::optional<CacheEntry> before = held ? std::nullopt : ctx_.quotes.get(key);
    if (!held) {
      ctx_.quotes.mark_loading(key);
      const Fetched f = fetch(source, item, extended_hours_(item.market), failures_, ctx_.clock);
      if (f.quote) {
        const double now = ctx_.clock.wall_now();
        ctx_.quotes.put(key, CacheEntry::ok(*f.quote, now));
        if (ctx_.quote_taken)
          ctx_.quote_taken(item, *f.quote, now);
        if (f.recovered)
          wake();  // its host may answer again: the other items need not wait for their hold
        // The single refresh's alert counts a price of 0 as a fall; the full refresh's, like
        // the rows, as no move.
        ctx_.check_alert(item, f.quote->price,
                         percent_move(f.quote->price, f.quote->prev_close, ZeroPrice::fall));
      } else if (f.held) {
        if (before)
          ctx_.quotes.put(key, *before);  // held back after all, by another fetch meanwhile
      } else {
        ctx_.quotes.put(key, CacheEntry::error(ctx_.clock.wall_now()));
      }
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
  // Each item's entry before the refresh marked it loading: put back when its host held the
  // fetch back.
  std::vector<std::optional<CacheEntry>> before;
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
    // The items of held hosts are left out: nothing may go to those hosts now.
    HostHolds holds(ctx_.source_for);
    for (WatchItem& item : enabled_items_()) {
      if (!holds.of(item.market))
        run->items.push_back(std::move(item));
    }
    run->done = std::move(done);
    if (run->items.empty()) {
      end_full_refresh_(*run);
      return;
    }
    std::vector<CacheKey> keys;
    keys.reserve(run->items.size());
    for (const WatchItem& item : run->items) {
      keys.emplace_back(item.market, item.code);
      run->before.push_back(ctx_.quotes.get(keys.back()));
    }
    ctx_.quotes.mark_loading(keys);
    for (size_t i = 0; i < run->items.size(); ++i) {
      const WatchItem& item = run->items[i];
      QuoteProvider* provider = ctx_.source_for(item.market);
      auto report = std::make_shared<JobReport>(
          [this, run](FetchDone d) { take_outcome_(run, std::move(d)); }, i);
      ctx_.pool.submit([this, report, provider, item, extended = extended_hours_(item.market)] {
        Fetched f = fetch(provider, item, extended, failures_, ctx_.clock);
        report->reported = true;
        report->report({report->index, std::move(f.quote), true, f.held});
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
      const double now = ctx_.clock.wall_now();
      ctx_.quotes.put(key, CacheEntry::ok(*d.quote, now));
      if (ctx_.quote_taken)
        ctx_.quote_taken(item, *d.quote, now);
      ctx_.check_alert(item, d.quote->price, percent_move(d.quote->price, d.quote->prev_close));
    } else if (d.held) {
      // Its host came to rest or was slowed during the refresh: the entry it had stays.
      if (const std::optional<CacheEntry>& before = run.before[d.index]; before && before->rev)
        ctx_.quotes.put(key, *before);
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
