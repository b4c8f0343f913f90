/*
 * Reads one page of the finance site by code, through a session that is set up once with the
 * site's headers, limits and certificate file and then reused for each read.
 */
#include "providers/finance_site.h"

#include "providers/source_settings.h"

namespace quorvane {

FinanceSitePage::FinanceSitePage(const NetSettings& settings, std::string_view path)
    : url_(join_url(settings.naver_url, std::string(path))),
      session_(
          SessionOptions{{{"User-Agent", SOURCE_USER_AGENT}, {"Referer", settings.naver_referer()}},
                         NAVER_TIMEOUT,
                         settings.ca_file,
                         HTML_PAGE_LIMIT,
                         QUOTE_REQUEST_LIMIT,
                         settings.host_rest}) {}

std::string FinanceSitePage::read(const std::string& code) {
  HttpResponse r = session_.get(url_, {{"code", code}});
  // The status is checked before the body is handed out, so an error page is never returned as
  // quote data.
  r.raise_for_status();
  return std::move(r.body);
}

}  // namespace quorvane
