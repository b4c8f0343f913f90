// Pages made to be the readers' worst case, at every size up to the body cap, each read once on
// a thread with a Windows worker's stack: a crash or a hang fails here. How their time grows is
// measured in bench/ (the worst-case table of `make bench`).
#include "html/document.h"
#include "providers/page_extraction.h"
#include "providers/provider_kr.h"
#include "support/small_stack.h"
#include "support/worst_pages.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

// The patterns that leave the page's quote block as it was: the quote must still be read.
const std::set<std::string> KEEP_THE_QUOTE = {
    "runs of comments",
    "comments with false ends",
    "tags at the attribute limit",
    "entities",
};

TEST(WorstPages, ReadOnAWorkerStackWithBothWaysAgreeing) {
  const Quote expected{59500, 59700, 10211564};  // the later venue's price, both volumes
  for (const test::WorstPattern& pattern : test::worst_patterns()) {
    for (const std::size_t kib : {256, 1024, 2048}) {
      SCOPED_TRACE(pattern.name + ", " + std::to_string(kib) + " KiB");
      const std::string page = pattern.page(kib * 1024);
      EXPECT_NEAR(static_cast<double>(page.size()), kib * 1024.0, kib * 10.0);  // within 1 %
      // (The trace above does not reach the thread's assertions.)
      const std::string where = pattern.name + ", " + std::to_string(kib) + " KiB";
      bool done = false;
      test::on_small_stack([&] {
        const BothExtractions both = extract_both_ways(PageKind::stock, page);
        EXPECT_TRUE(both.agree()) << where << "\ntree:\n"
                                  << both.tree.survey << "stream:\n"
                                  << both.stream.survey;
        std::optional<Quote> quote;
        bool refused = false;
        try {
          quote = parse_kr_page(page);
        } catch (const std::runtime_error&) {
          refused = true;
        }
        EXPECT_EQ(refused, both.tree.refused) << where;
        EXPECT_EQ(quote, both.tree.quote) << where;
        if (KEEP_THE_QUOTE.count(pattern.name) != 0) {
          EXPECT_EQ(quote, expected) << where;
        }
        done = true;
      });
      EXPECT_TRUE(done);
    }
  }
}

}  // namespace
}  // namespace quorvane
