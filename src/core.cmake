# quorvane_core: everything that needs no display (src/base, markets, providers, scheduler,
# tickers, service, net, html, platform, util). No Qt: the library links none, so a Qt include in
# any of these folders does not compile, and its tests link only this library and run without a
# display.
# Included from src/CMakeLists.txt; paths are relative to src/.
add_library(quorvane_core STATIC)
target_include_directories(quorvane_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quorvane_core
  PUBLIC quorvane_settings spdlog::spdlog nlohmann_json::nlohmann_json Threads::Threads
  PRIVATE CURL::libcurl quorvane::gumbo quorvane::uchardet)
# TLS connections share one certificate store where libcurl runs on OpenSSL.
if(NOT WIN32)
  target_link_libraries(quorvane_core PRIVATE OpenSSL::SSL OpenSSL::Crypto)
  target_compile_definitions(quorvane_core PRIVATE QUORVANE_OPENSSL_TRUST)
endif()

# base: configuration, log, command queue, paths, signals
target_sources(quorvane_core PRIVATE
  base/config.cpp
  base/failure_log.cpp
  base/logging.cpp
  base/paths.cpp
  base/resources.cpp
  base/signals.cpp
  base/ui_commands.cpp
)
# platform services without a display
target_sources(quorvane_core PRIVATE
  platform/autostart.cpp
  ${QUORVANE_PLATFORM_DIR}/apps_theme.cpp
  ${QUORVANE_PLATFORM_DIR}/autostart.cpp
  ${QUORVANE_PLATFORM_DIR}/codepage.cpp
  ${QUORVANE_PLATFORM_DIR}/env.cpp
  ${QUORVANE_PLATFORM_DIR}/files.cpp
  ${QUORVANE_PLATFORM_DIR}/local_time.cpp
  ${QUORVANE_PLATFORM_DIR}/memory.cpp
  ${QUORVANE_PLATFORM_DIR}/stack_trace.cpp
)
# the time zones of the trading hours: date/tz over the system tzdata on Linux, the system's own
# zone data on Windows
target_sources(quorvane_core PRIVATE
  platform/time_zones.cpp
  ${QUORVANE_PLATFORM_DIR}/time_zones.cpp
)
if(NOT WIN32)
  target_link_libraries(quorvane_core PRIVATE date::date-tz)
endif()
# the update's swap of the program file and its code-signature check
target_sources(quorvane_core PRIVATE
  platform/swap_command.cpp
  ${QUORVANE_PLATFORM_DIR}/code_signature.cpp
  ${QUORVANE_PLATFORM_DIR}/launcher.cpp
)
if(WIN32)
  target_sources(quorvane_core PRIVATE platform/windows/held_file.cpp)
  # WinVerifyTrust and the certificates; version.dll reads the version resource.
  target_link_libraries(quorvane_core PRIVATE wintrust crypt32 version)
else()
  # The Ed25519 signature block of Linux releases: checked by the update, written by
  # quorvane-sign. A library of its own, having no Windows counterpart; it reads files through
  # the held file, which the core takes from it.
  add_library(quorvane_signing STATIC
    platform/linux/held_file.cpp
    platform/linux/signature_block.cpp)
  target_include_directories(quorvane_signing PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(quorvane_signing PUBLIC quorvane_settings PRIVATE OpenSSL::Crypto)
  target_link_libraries(quorvane_core PRIVATE quorvane_signing)
endif()
# html: lenient parsing and selectors
target_sources(quorvane_core PRIVATE
  html/char_refs.cpp
  html/compiled_selector.cpp
  html/document.cpp
  html/markup_depth.cpp
  html/markup_tokens.cpp
  html/selector.cpp
  html/stream.cpp
  html/tags.cpp
  html/tokenizer.cpp
  html/tree_rules.cpp
  html/tree_rules_body.cpp
  html/tree_rules_table.cpp
)
# net: the transfer engine (the only user of libcurl), HTTP sessions and character sets
target_sources(quorvane_core PRIVATE
  net/charset.cpp
  net/host_rest.cpp
  net/http_session.cpp
  net/transfer.cpp
  net/trust_store.cpp
)
# markets: the market table, trading hours, sessions and the exchanges' holiday calendars
target_sources(quorvane_core PRIVATE
  markets/calendar.cpp
  markets/market_table.cpp
  markets/sessions.cpp
  markets/trading_hours.cpp
)
# providers: the quote sources and their registry
target_sources(quorvane_core PRIVATE
  providers/finance_site.cpp
  providers/holdings.cpp
  providers/numbers.cpp
  providers/provider_index.cpp
  providers/provider_kr.cpp
  providers/provider_us.cpp
  providers/quote.cpp
  providers/sources.cpp
  providers/stock_page.cpp
)
# service
target_sources(quorvane_core PRIVATE
  service/notices.cpp
  service/download.cpp
  service/release_trust.cpp
  service/service_client.cpp
  service/update_check.cpp
)
# util
target_sources(quorvane_core PRIVATE
  util/json_nesting.cpp
  util/text.cpp
  util/thread_pool.cpp
  util/utf8.cpp
)
target_sources(quorvane_core PRIVATE
  util/clock.cpp
  util/number_format.cpp
)
# presentation: what the windows and the terminal show, without a display: the themes, the
# columns, the texts of a row and of holdings, the stale rule, the day's price line and its files
target_sources(quorvane_core PRIVATE
  presentation/day_line.cpp
  presentation/day_line_store.cpp
  presentation/holding_texts.cpp
  presentation/palette.cpp
  presentation/row_texts.cpp
  presentation/session_texts.cpp
  presentation/stale_rule.cpp
  presentation/tooltip_texts.cpp
)
# scheduler: refreshes and price-move alerts
target_sources(quorvane_core PRIVATE
  scheduler/alerts.cpp
  scheduler/quote_store.cpp
  scheduler/refresh.cpp
  scheduler/target_alerts.cpp
)
# tickers: the Korean ticker list and name resolution
target_sources(quorvane_core PRIVATE
  tickers/ticker_directory.cpp
)

# The pages read both ways, the parsed Document against the streaming pass, for the tests and
# the fuzz targets that compare them; the program itself reads each page one way only.
add_library(quorvane_page_extraction STATIC providers/page_extraction.cpp)
target_link_libraries(quorvane_page_extraction PUBLIC quorvane_core)
