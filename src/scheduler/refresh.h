#pragma once

#include "base/config.h"
#include "base/failure_log.h"
#include "base/ui_commands.h"
#include "markets/market_table.h"
#include "markets/session.h"
#include "providers/quote.h"
#include "scheduler/quote_store.h"
#include "util/clock.h"
#include "util/thread_pool.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

struct FetchDone;

// Whether `market` trades at `utc_now`.
using MarketOpenFn =
    std::function<bool(const std::string& market, std::chrono::system_clock::time_point utc_now)>;

// The trading session of `market` at `utc_now`.
using SessionFn = std::function<SessionState(const std::string& market,
                                             std::chrono::system_clock::time_point utc_now)>;

// What the refreshes work on; all of it belongs to the application object and outlives them.
struct RefreshContext {
  QuoteStore& quotes;
  UiCommandQueue& ui_commands;
  ThreadPool& pool;
  std::atomic<bool>& running;
  std::function<ConfigSnapshot()> config_snapshot;
  std::function<QuoteProvider*(const std::string& market)> source_for;
  // The alert check, called once per successful quote after its entry is written.
  std::function<void(const WatchItem& item, double price, double pct)> check_alert;
  MarketOpenFn is_market_open;
  Clock& clock;
  RandomSource& random;
  // The items' sessions. Outside every session of its market an item is fetched once after the
  // last session ends and then rests until the next one opens; without sessions every item is
  // paced by its hours alone, day and night.
  SessionFn session_of = nullptr;
  // Told of every quote as it is written into the store, with the wall time written, before the
  // alert check; on the thread that fetched it. Must not throw.
  std::function<void(const WatchItem& item, const Quote& quote, double wall_now)> quote_taken =
      nullptr;
};

// The quote cache's writers: the full refresh, the single refresh, and the scheduler that picks
// one due item per tick.
class RefreshScheduler {
 public:
  // The intervals of the market table's rows.
  static constexpr int MIN_REFRESH_KR_OPEN = quorvane::MIN_REFRESH_KR_OPEN;
  static constexpr int MIN_REFRESH_KR_CLOSE = quorvane::MIN_REFRESH_KR_CLOSE;
  static constexpr int MIN_REFRESH_US_OPEN = quorvane::MIN_REFRESH_US_OPEN;
  static constexpr int MIN_REFRESH_US_CLOSE = quorvane::MIN_REFRESH_US_CLOSE;
  static constexpr double TICK_SEC = 1.0;
  // Each tick lasts TICK_SEC plus a random jitter in this range.
  static constexpr double TICK_JITTER_MIN = -0.2;
  static constexpr double TICK_JITTER_MAX = 0.3;
  // Outside every session: a failed closing fetch is tried again after this many seconds, until
  // one brings the closing figures.
  static constexpr double CLOSED_RETRY_SEC = 300;
  // The longest sleep while every item waits for its time: the longest interval.
  static constexpr double MAX_QUIET_SEC = longest_refresh_sec();

  explicit RefreshScheduler(RefreshContext ctx);

  // The scheduler thread's body: ticks until `running` is found cleared. While every item has
  // been fetched and none is due, it sleeps until the next one falls due instead of ticking;
  // without enabled items, until a change wakes it (at most MAX_QUIET_SEC). The items of a
  // source whose host is held back (QuoteProvider::host_hold) are not due until the hold ends,
  // fetched or not.
  void run();

  // Something the schedule reads has changed (the watch list, the settings): a sleep until the
  // next due item ends now, and the next tick sees the change.
  void wake();

  // Fetches one item on the calling thread and records the outcome. While the item's source is
  // held back, nothing is fetched and its entry stays as it is.
  void refresh_item(const WatchItem& item);

  // Fetches every enabled item whose source is not held back in parallel on the pool and
  // records the outcomes as they complete (a fetch held back meanwhile leaves its entry as it
  // was before); returns once the fetches are submitted, holding no thread while they run (the
  // fetch jobs write the outcomes). `done` is called once when this refresh has ended, however
  // it ended. Returns at once, without calling `done`, while another full refresh runs.
  void refresh_all(std::function<void()> done = nullptr);

  // One scheduler tick without its sleep: the item submitted (if any) and the sleep to take.
  struct Tick {
    std::optional<WatchItem> submitted;
    double sleep = TICK_SEC;
  };
  Tick tick();

  // When the next item falls due, if every item has been fetched (the loop sleeps until then
  // after a tick that submitted nothing); nothing while one has not.
  std::optional<double> quiet_until() const;

  // Whether a full refresh runs now (tests).
  bool full_refresh_running() const;

  // Seconds between two refreshes of an item of `market`, with its hours market open or closed
  // (the market table's intervals).
  static double refresh_interval(const std::string& market, bool hours_open);
  // The longest wait, in seconds, between two refreshes of an item of `market` while its hours
  // market is open: its interval, or one round of the scheduler when that is longer (one fetch
  // starts per tick, so with `enabled_items` items an item comes round at most every
  // enabled_items ticks).
  static double longest_open_gap(const std::string& market, std::size_t enabled_items);

 private:
  // The enabled items in list order, and the USD/KRW rate's item last while a US holding needs
  // it.
  std::vector<WatchItem> enabled_items_() const;
  const char* provider_name_(const QuoteProvider* p) const;
  // What paces an item of `market` from `at` on until the minute's next start: its hours and,
  // with sessions, its session.
  struct Pace {
    bool hours_open = false;
    std::optional<SessionState> session;
  };
  Pace pace_at_(const std::string& market, double at) const;
  // Whether `market` is in a pre- or after-market session now: its items' fetches then ask their
  // source for the extended-hours price.
  bool extended_hours_(const std::string& market) const;
  // When an item of `market` whose latest ended fetch is `entry` falls due under `pace`, not
  // before `from`; nothing when it rests under that pace.
  static std::optional<double> due_under_(const std::string& market, const CacheEntry& entry,
                                          const Pace& pace, double from);

  struct FullRefresh;
  void take_outcome_(const std::shared_ptr<FullRefresh>& run, FetchDone d);
  bool take_one_(FullRefresh& run, const FetchDone& d);
  void end_full_refresh_(FullRefresh& run);

  RefreshContext ctx_;
  // Set while a full refresh runs, so that full refreshes never overlap.
  std::atomic<bool> full_refresh_busy_{false};
  // Set by wake(); cleared by the loop before each tick.
  std::atomic<bool> changed_{false};
  // Each item's failed fetches since its last quote, shared by both refreshes.
  FailureLog failures_;
};

}  // namespace quorvane
