// The watch-list editing behind the settings window's buttons, on real widgets offscreen: what is
// asked, what the watch list, "config.json", the quote store and the command queue hold after.
#include "gui/dialogs.h"
#include "gui/holding_dialog.h"
#include "gui/settings_window.h"
#include "support/fake_dialogs.h"
#include "support/settings_harness.h"

#include <QApplication>
#include <QDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvane {
namespace {

using test::FakeDialogs;
using test::SettingsHarness;
using test::watch_item;
using Kind = FakeDialogs::Kind;
using Asked = FakeDialogs::Asked;

// The fake dialogs compare this text as part of an Asked record, and the real QInputDialog test
// further down reuses it as a label, so the line break in it is checked in both places.
const std::string CODE_PROMPT = "종목코드를 입력하세요\n(한국: 6자리 숫자 / 미국: AAPL, MSFT 등)";
const std::string FORMAT_TEXT =
    "종목코드 형식이 올바르지 않습니다.\n한국: 6자리 숫자\n미국: 영문 티커(AAPL)";
const std::string DUPLICATE_TEXT = "이미 추가된 종목입니다.";
const std::string LIMIT_TEXT = "감시 종목은 최대 30개까지 추가할 수 있습니다.";
const std::string SEARCH_PROMPT = "종목명 일부를 입력:";
const std::string NO_MATCH_TEXT =
    "일치하는 종목이 없습니다.\n\n※ 일부 종목은 종목코드로 직접 추가해 주세요.";

// One index item, one US and one KR item. Row numbers matter to the tests: row 1 is the item the
// toggle test switches, and "AAPL" and "000660" are the codes that provoke the duplicate message.
const std::vector<WatchItem> BASE = {
    watch_item("KOSPI", "KOSPI", "코스피"),
    watch_item("US", "AAPL", "Apple"),
    watch_item("KR", "000660", "SK하이닉스"),
};

// Has no "holding" or "targets" key, so comparing a saved item with it also proves that those keys
// are left out while they are unset.
Json item_json(const WatchItem& w) {
  return Json{{"code", w.code},
              {"name", w.name},
              {"market", w.market},
              {"enabled", w.enabled},
              {"notify", w.notify}};
}

// What must hold after one item was appended by an editing action: in memory, published, in the
// quote store before the save, on disk, in the list box and in the queue.
void expect_appended(SettingsHarness& h, const WatchItem& added, size_t size_before) {
  // An ASSERT here returns from this helper alone and the calling test carries on. It guards the
  // back() calls below against an empty list.
  ASSERT_EQ(h.config.watchlist->size(), size_before + 1);
  EXPECT_EQ(h.config.watchlist->back(), added);
  EXPECT_FALSE(added.notify);
  EXPECT_EQ(*h.published.load()->watchlist, *h.config.watchlist);
  // Guards the index into quotes_at_save, and limits the helper to a harness that has saved
  // exactly once. A test that has saved before cannot use it.
  ASSERT_EQ(h.saves, 1);
  const auto& at_save = h.quotes_at_save[0];
  // Quotes are keyed by market and code together, so the same code under another market would not
  // satisfy this lookup.
  auto it = at_save.find({added.market, added.code});
  ASSERT_NE(it, at_save.end()) << "no quote entry when the file was written";
  EXPECT_EQ(it->second.status, CacheEntry::Status::loading);
  EXPECT_EQ(h.on_disk()["watchlist"].back(), item_json(added));
  ASSERT_EQ(h.win->list()->count(), static_cast<int>(size_before + 1)) << "the list was refilled";
  // A row shows a blank, the name and the code in parentheses; an item without a name shows its
  // code twice. An item added as "MSFT" with its code as name reads " MSFT (MSFT)".
  const std::string shown = added.name.empty() ? added.code : added.name;
  EXPECT_EQ(h.list_texts().back(), " " + shown + " (" + added.code + ")");
  EXPECT_TRUE(h.win->list()->selectedItems().isEmpty());
  // The whole queue is compared, so a second menu refresh for one action would fail as well as a
  // missing one.
  EXPECT_EQ(h.commands(), std::vector<std::string>{"REFRESH_MENU"});
  EXPECT_EQ(h.refreshes, 1);
}

// Checks for the absence of side effects as well as for equal items: an action that saved the same
// list again would pass the first line and fail on the save count.
void expect_unchanged(SettingsHarness& h, const std::vector<WatchItem>& items) {
  EXPECT_EQ(*h.config.watchlist, items);
  EXPECT_EQ(h.saves, 0);
  EXPECT_FALSE(h.written());
  EXPECT_TRUE(h.commands().empty());
  EXPECT_EQ(h.refreshes, 0);
  EXPECT_TRUE(h.resolved.empty());
}

// Runs the typed answers through the add button and compares the complete dialog log, so an extra
// or missing box fails just as a wrong result does.
TEST(WatchlistEditor, AddByCodeTakesTypedCodesByTheirForm) {
  // The window is passed in because each row opens a new one, and the message has to name that
  // window as its parent.
  auto error = [](QWidget* w) { return Asked{Kind::error, "오류", FORMAT_TEXT, w}; };
  auto duplicate = [](QWidget* w) { return Asked{Kind::information, "안내", DUPLICATE_TEXT, w}; };
  enum Outcome { added, format_error, duplicated, silent };
  struct Row {
    std::optional<std::string> answer;
    Outcome outcome;
    std::string market, code;
  };
  // Answers are trimmed and upper-cased before they are judged: "0126z0" becomes "0126Z0", six
  // characters beginning with a digit, and goes to KR. "A12345" also has six characters but begins
  // with a letter and is refused, as is "AAPL1", which mixes letters and a digit at five. Three
  // blanks are a format error, while a truly empty answer ends silently like a cancel.
  const std::vector<Row> rows = {
      {"aapl ", duplicated, "", ""},      {"msft ", added, "US", "MSFT"},
      {"\tnvda", added, "US", "NVDA"},    {"005930", added, "KR", "005930"},
      {"000660", duplicated, "", ""},     {"0126z0", added, "KR", "0126Z0"},
      {"00499K", added, "KR", "00499K"},  {"0088M0", added, "KR", "0088M0"},
      {"KOSPI", added, "US", "KOSPI"},  // not the index item, whose market is "KOSPI"
      {"12345", format_error, "", ""},    {"1234567", format_error, "", ""},
      {"BRK.B", format_error, "", ""},    {"A12345", format_error, "", ""},
      {"0126Z", format_error, "", ""},    {"0126Z01", format_error, "", ""},
      {"삼성전자", format_error, "", ""}, {"AAPL1", format_error, "", ""},
      {"   ", format_error, "", ""},      {"", silent, "", ""},
      {std::nullopt, silent, "", ""},
  };
  // A new harness per row keeps the save count, the queue and the quote store at their starting
  // state, which both helpers rely on.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.answer ? "answer '" + *r.answer + "'" : std::string("cancel"));
    SettingsHarness h;
    *h.config.watchlist = BASE;
    // The answer has to be queued before the click, because the button's handler asks for it
    // during the click itself.
    h.dialogs.text_answers.push_back(r.answer);
    auto& w = h.open();
    h.click("코드로 추가 (KR/US)");
    // The question comes first in all four outcomes; the refused ones append their message box to
    // this list before comparing.
    std::vector<Asked> asked = {{Kind::text_input, "종목 추가", CODE_PROMPT, &w}};
    switch (r.outcome) {
      case added: {
        EXPECT_EQ(h.dialogs.asked, asked);
        // The code stands in as the name at first, since the user typed nothing else. The next
        // check shows that a name lookup was requested for exactly this market and code.
        expect_appended(h, watch_item(r.market, r.code, r.code), BASE.size());
        EXPECT_EQ(h.resolved,
                  (std::vector<std::pair<std::string, std::string>>{{r.market, r.code}}));
        break;
      }
      case format_error:
        asked.push_back(error(&w));
        EXPECT_EQ(h.dialogs.asked, asked);
        expect_unchanged(h, BASE);
        break;
      case duplicated:
        asked.push_back(duplicate(&w));
        EXPECT_EQ(h.dialogs.asked, asked);
        expect_unchanged(h, BASE);
        break;
      case silent:
        EXPECT_EQ(h.dialogs.asked, asked);
        expect_unchanged(h, BASE);
        break;
    }
  }
}

// The harness starts with an empty watch list, so the counts here are exact: 29 items still allow
// the question, 30 block it, and three index buttons then bring the list to 33.
TEST(WatchlistEditor, ThirtyItemsStopAddingBeforeAnyDialogWhileIndexButtonsStillAdd) {
  SettingsHarness h;
  // Codes run from 100000 to 100028, all different, so no duplicate rule can interfere with the
  // limit.
  for (int i = 0; i < 29; ++i)
    h.config.watchlist->push_back(watch_item("KR", std::to_string(100000 + i), "n"));
  auto& w = h.open();
  // One below the limit the question is asked.
  h.dialogs.text_answers.push_back(std::nullopt);
  h.click("코드로 추가 (KR/US)");
  EXPECT_EQ(h.dialogs.asked,
            (std::vector<Asked>{{Kind::text_input, "종목 추가", CODE_PROMPT, &w}}));
  // Clears the log so that the next comparison sees the two warnings and nothing from the question
  // above.
  h.dialogs.asked.clear();

  // Goes straight into the configuration after the window was opened, so the limit has to be taken
  // from the watch list itself and not from the rows in the list box.
  h.config.watchlist->push_back(watch_item("US", "ZZZ", "disabled", false));  // counts as well
  // The parent is null: unlike the other messages, this one is expected without an owner window.
  const Asked limit{Kind::warning, "제한", LIMIT_TEXT, nullptr};
  h.click("코드로 추가 (KR/US)");
  h.click("종목명으로 추가 (KR)");
  // Two warnings and no text question prove that the limit is tested before either button asks for
  // input.
  EXPECT_EQ(h.dialogs.asked, (std::vector<Asked>{limit, limit})) << "not attached to the window";
  EXPECT_EQ(h.saves, 0);

  h.click("KOSPI");
  h.click("KOSDAQ");
  h.click("선물(20분지연)");
  // Thirty items plus the three index items. The limit holds for the code and name buttons, not
  // for the index buttons.
  ASSERT_EQ(h.config.watchlist->size(), 33u);
  EXPECT_EQ(h.config.watchlist->back(), watch_item("FUT", "FUT", "선물"));
  EXPECT_EQ(h.on_disk()["watchlist"].size(), 33u);
  EXPECT_EQ(h.refreshes, 3);

  h.dialogs.asked.clear();
  // With 33 items the list is past the limit, not at it, so this would catch a test for exactly
  // 30.
  h.click("코드로 추가 (KR/US)");
  EXPECT_EQ(h.dialogs.asked, (std::vector<Asked>{limit}));
}

TEST(WatchlistEditor, IndexButtonsAddTheirItemOnce) {
  struct Case {
    std::string button, market, code, name;
  };
  const std::vector<Case> cases = {
      {"KOSPI", "KOSPI", "KOSPI", "코스피"},
      {"KOSDAQ", "KOSDAQ", "KOSDAQ", "코스닥"},
      {"선물(20분지연)", "FUT", "FUT", "선물"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    SettingsHarness h;
    // Seeds an item with the same code in a different market. The button must still add its own,
    // which shows that duplicates are judged by market and code together.
    h.config.watchlist->push_back(watch_item(c.market == "FUT" ? "US" : "KR", c.code, "same code"));
    auto& w = h.open();
    h.click(c.button);
    EXPECT_TRUE(h.dialogs.asked.empty());
    // The size before is 1 because of the seeded item, and this first click is the single save the
    // helper demands.
    expect_appended(h, watch_item(c.market, c.code, c.name), 1);
    EXPECT_TRUE(h.resolved.empty()) << "the name is known";
    // The second click meets the item just added: the message carries the item's name instead of
    // the general duplicate text, and the size and save count stay where the first click left
    // them.
    h.click(c.button);
    EXPECT_EQ(h.dialogs.asked,
              (std::vector<Asked>{
                  {Kind::information, "안내", c.name + "이(가) 이미 추가되어 있습니다.", &w}}));
    EXPECT_EQ(h.config.watchlist->size(), 2u);
    EXPECT_EQ(h.saves, 1);
  }
}

TEST(WatchlistEditor, SearchThatAddsNothing) {
  struct Case {
    const char* what;
    std::optional<std::string> answer;
    std::vector<std::string> searched;  // the keywords the list was asked for
    bool no_match_box;
  };
  // Only a truly empty answer skips the search. Three blanks are trimmed to an empty keyword that
  // is still searched, and finding nothing then brings up the box. A search that throws gives no
  // box at all.
  const std::vector<Case> cases = {
      {"cancel", std::nullopt, {}, false},
      {"empty answer", "", {}, false},
      {"no hit, keyword trimmed", "  없는회사 ", {"없는회사"}, true},
      {"blanks only", "   ", {""}, true},
      {"list unreadable", "삼성", {"삼성"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsHarness h;
    *h.config.watchlist = BASE;
    std::vector<std::string> searched;
    // The case's label doubles as the switch for the throwing search, so this string and the one
    // in the table must stay equal.
    const bool fails = std::string(c.what) == "list unreadable";
    // Records the keyword before throwing, so the failing case still proves that the search was
    // reached with the trimmed text.
    h.search = [&](const std::string& keyword) {
      searched.push_back(keyword);
      if (fails)
        throw std::runtime_error("kr.json missing");
      return std::vector<std::pair<std::string, std::string>>{};
    };
    h.dialogs.text_answers.push_back(c.answer);
    auto& w = h.open();
    h.click("종목명으로 추가 (KR)");
    std::vector<Asked> asked = {{Kind::text_input, "종목명 검색 (한국)", SEARCH_PROMPT, &w}};
    if (c.no_match_box)
      asked.push_back({Kind::information, "검색 결과", NO_MATCH_TEXT, &w});
    EXPECT_EQ(h.dialogs.asked, asked);
    EXPECT_EQ(searched, c.searched);
    EXPECT_EQ(h.win->editor().results_dialog(), nullptr);
    expect_unchanged(h, BASE);
  }
}

TEST(WatchlistEditor, SearchResultsDialogAddsTheChosenStockAndCloses) {
  SettingsHarness h;
  *h.config.watchlist = BASE;
  // Ignores the keyword and returns fixed rows: row 0 is not in BASE, row 1 is already there, and
  // row 2 is the one added at the end.
  h.search = [](const std::string&) {
    return std::vector<std::pair<std::string, std::string>>{
        {"삼성전자", "005930"}, {"SK하이닉스", "000660"}, {"삼성SDI", "006400"}};
  };
  h.dialogs.text_answers.push_back("삼성");
  auto& w = h.open();
  h.click("종목명으로 추가 (KR)");
  // The click has already returned while the dialog is open, so the dialog does not block its
  // caller although it is application modal. That is what lets the test drive its widgets
  // directly, without a timer.
  QDialog* dialog = w.editor().results_dialog();
  ASSERT_NE(dialog, nullptr);
  // A QPointer turns null when its object is destroyed. The raw pointer stays usable up to the
  // final add; after that only this one may be consulted.
  QPointer<QDialog> watch(dialog);
  EXPECT_EQ(dialog->windowTitle().toStdString(), "검색 결과 (한국)");
  EXPECT_EQ(dialog->size(), QSize(460, 360));
  // Equal minimum and maximum sizes are how Qt expresses a fixed size.
  EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize()) << "not resizable";
  EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(dialog->parentWidget(), &w);
  EXPECT_TRUE(dialog->isVisible());
  QListWidget* list = w.editor().results_list();
  std::vector<std::string> entries;
  for (int i = 0; i < list->count(); ++i)
    entries.push_back(list->item(i)->text().toStdString());
  EXPECT_EQ(entries, (std::vector<std::string>{"삼성전자 (005930)", "SK하이닉스 (000660)",
                                               "삼성SDI (006400)"}));
  QPushButton* add = dialog->findChild<QPushButton*>();
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->text().toStdString(), "선택 종목 추가");
  // 10 px around the list on every side, then the button's own 8 px above and below it.
  const QRect list_box = list->geometry();
  EXPECT_EQ(list_box.topLeft(), QPoint(10, 10));
  EXPECT_EQ(list_box.width(), 460 - 20);
  // QRect::bottom() is the last row inside the rectangle, hence the extra 1 to count the pixels
  // between the two widgets: 10 of margin plus 8 of button padding, 18 in all.
  EXPECT_EQ(add->geometry().top() - list_box.bottom() - 1, 10 + 8);
  // The dialog's rows run from 0 to 359, so 8 free rows below the button put its bottom() at 351.
  EXPECT_EQ(360 - add->geometry().bottom() - 1, 8);

  // No choice: nothing.
  add->click();
  // The one entry is the search question that opened the dialog; clicking without a selection adds
  // no message.
  EXPECT_TRUE(h.dialogs.asked.size() == 1);
  EXPECT_EQ(h.saves, 0);

  // A stock already listed: the message belongs to the dialog, which stays open.
  list->setCurrentRow(1);
  add->click();
  ASSERT_EQ(h.dialogs.asked.size(), 2u);
  EXPECT_EQ(h.dialogs.asked[1], (Asked{Kind::information, "안내", DUPLICATE_TEXT, dialog}));
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(h.saves, 0);

  list->setCurrentRow(2);
  add->click();
  // The helper expects a single save, so this also confirms that neither of the two earlier clicks
  // wrote anything.
  expect_appended(h, watch_item("KR", "006400", "삼성SDI"), BASE.size());
  EXPECT_TRUE(h.resolved.empty()) << "the name is known";
  // The dialog is not required to be gone when the click returns. qWaitFor runs the event loop,
  // which lets a deferred deletion happen, and gives up after two seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return watch.isNull(); }, 2000)) << "the dialog closes";
  EXPECT_EQ(w.editor().results_dialog(), nullptr);
}

TEST(WatchlistEditor, SearchListsAtMostFiftyResults) {
  SettingsHarness h;
  // Returns 80 hits named by their index, so the row at index 49 proves that the first 50 are kept
  // and in their order.
  h.search = [](const std::string&) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < 80; ++i)
      out.emplace_back("종목" + std::to_string(i), std::to_string(200000 + i));
    return out;
  };
  h.dialogs.text_answers.push_back("종목");
  auto& w = h.open();
  h.click("종목명으로 추가 (KR)");
  ASSERT_NE(w.editor().results_list(), nullptr);
  EXPECT_EQ(w.editor().results_list()->count(), 50);
  EXPECT_EQ(w.editor().results_list()->item(49)->text().toStdString(), "종목49 (200049)");
  // Its close box ends it without adding anything.
  QPointer<QDialog> dialog = w.editor().results_dialog();
  dialog->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 2000));
  EXPECT_EQ(h.saves, 0);
}

TEST(WatchlistEditor, RemoveAsksWithTheStoredNameAndStartsNoRefresh) {
  struct Case {
    int row;
    bool yes;
    std::string question;
    std::vector<std::string> codes_after;
  };
  // The question uses the stored name as it is: the nameless item gives "(000660)", without the
  // fallback to the code that the list rows have.
  const std::vector<Case> cases = {
      {0, true, "삼성전자(005930) 삭제할까요?", {"000660", "AAPL"}},
      {1, true, "(000660) 삭제할까요?", {"005930", "AAPL"}},
      {2, false, "AAPL(AAPL) 삭제할까요?", {"005930", "000660", "AAPL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question);
    SettingsHarness h;
    *h.config.watchlist = {watch_item("KR", "005930", "삼성전자"), watch_item("KR", "000660", ""),
                           watch_item("US", "AAPL", "AAPL")};
    // Gives every item a quote entry, so that a removal can be seen in the store: three entries
    // before, two after, and three still when the answer was no.
    for (const auto& it : *h.config.watchlist)
      h.quotes.put({it.market, it.code}, CacheEntry::error(1.0));
    h.dialogs.yes_no_answers.push_back(c.yes);
    auto& w = h.open();
    h.select(c.row);
    h.click("삭제");
    EXPECT_EQ(h.dialogs.asked, (std::vector<Asked>{{Kind::question, "삭제", c.question, &w}}));
    EXPECT_EQ(h.codes(), c.codes_after);
    EXPECT_EQ(h.refreshes, 0);
    // A refusal must leave the file, the queue and the store alone. The refresh count is checked
    // above this branch because it has to be zero for both answers.
    if (!c.yes) {
      EXPECT_FALSE(h.written());
      EXPECT_TRUE(h.commands().empty());
      EXPECT_EQ(h.quotes.size(), 3u);
      continue;
    }
    // Row 2 has already left through the branch above, so two codes cover the remaining cases.
    const std::string gone = c.row == 0 ? "005930" : "000660";
    EXPECT_FALSE(h.quotes.get({"KR", gone}).has_value());
    EXPECT_EQ(h.quotes.size(), 2u);
    EXPECT_EQ(h.on_disk()["watchlist"].size(), 2u);
    EXPECT_EQ(*h.published.load()->watchlist, *h.config.watchlist);
    EXPECT_EQ(h.commands(), std::vector<std::string>{"REFRESH_MENU"});
    EXPECT_EQ(h.win->list()->count(), 2);
    EXPECT_TRUE(h.win->list()->selectedItems().isEmpty());
  }
}

TEST(WatchlistEditor, ButtonsThatNeedASelectionDoNothingWithout) {
  SettingsHarness h;
  *h.config.watchlist = BASE;
  h.open();
  h.click("삭제");
  h.click("활성/비활성");
  EXPECT_TRUE(h.dialogs.asked.empty());
  // Neither button may ask, save or refresh when no row is selected.
  expect_unchanged(h, BASE);
}

TEST(WatchlistEditor, ToggleSwitchesTheItemGreysItAndRefreshes) {
  SettingsHarness h;
  *h.config.watchlist = BASE;
  h.open();
  h.select(1);
  h.click("활성/비활성");
  EXPECT_FALSE((*h.config.watchlist)[1].enabled);
  EXPECT_EQ(h.on_disk()["watchlist"][1]["enabled"], false);
  EXPECT_EQ((*h.published.load()->watchlist)[1].enabled, false);
  // The colour is read from the row after the refill, so it shows that the disabled state is
  // applied when the list is rebuilt.
  EXPECT_EQ(h.win->list()->item(1)->foreground().color(), QColor("gray"));
  EXPECT_TRUE(h.win->list()->selectedItems().isEmpty());
  EXPECT_EQ(h.commands(), std::vector<std::string>{"REFRESH_MENU"});
  EXPECT_EQ(h.refreshes, 1);
  // The refill dropped the selection, as checked above, so without selecting again the second
  // click would do nothing.
  h.select(1);
  h.click("활성/비활성");
  EXPECT_TRUE((*h.config.watchlist)[1].enabled);
  // An enabled row has no foreground brush of its own, which leaves the text colour to the
  // widget's palette. Setting an explicit black would fail here.
  EXPECT_EQ(h.win->list()->item(1)->foreground().style(), Qt::NoBrush) << "the default colour";
  EXPECT_EQ(h.saves, 2);
  EXPECT_EQ(h.refreshes, 2);
}

TEST(WatchlistEditor, AFailedSaveEndsOnlyThatAction) {
  SettingsHarness h;
  *h.config.watchlist = BASE;
  auto& w = h.open();
  // Switched on after the window is open, so the failure strikes the save made by the click and
  // nothing earlier.
  h.save_fails = true;
  h.click("KOSDAQ");
  // The menu command and the refresh come after a successful save; when the save fails, neither
  // may happen.
  EXPECT_TRUE(h.commands().empty());
  EXPECT_EQ(h.refreshes, 0);
  EXPECT_FALSE(h.written());
  EXPECT_TRUE(w.isVisible());
  h.save_fails = false;
  // A normal add in the same window shows that the failure left no lasting state that blocks later
  // actions.
  h.dialogs.text_answers.push_back("msft");
  h.click("코드로 추가 (KR/US)");
  EXPECT_EQ(h.config.watchlist->back().code, "MSFT");
  EXPECT_TRUE(h.written());
}

// ---- holdings and target prices ----------------------------------------------------------

const std::string AMOUNT_HINT = ": 0보다 큰 숫자를 입력하세요 (예: 71,000 또는 2.5).";
// Used for both halves, because the reader reports the missing pair and not a particular field.
const std::string HALF_HOLDING = "수량과 평균 단가는 함께 입력하거나 함께 비워 두세요.";

TEST(HoldingForm, ReadsTypedAmountsOrSaysWhatIsWrong) {
  struct Case {
    const char* what;
    HoldingForm form;
    bool holding_allowed;
    std::optional<Holding> holding;
    Targets targets;
    std::string refused;  // empty: accepted
  };
  // The four strings are quantity, average price, upper target and lower target. Commas must
  // separate groups of three, so "72,000.5" reads as 72000.5 and "7,1000" is refused. ".5" is
  // accepted as 0.5, but "1." is not. The 400 nines are well-formed digits that exceed the range
  // of a double. For the index item "abc" is accepted because the holding fields are skipped,
  // while its target is still read.
  const std::vector<Case> cases = {
      {"all blank: nothing set", {"", " ", "", ""}, true, std::nullopt, {}, ""},
      {"thousands separators",
       {"1,234", "71,000", "72,000.5", "65,000"},
       true,
       Holding{1234, 71000},
       Targets{72000.5, 65000},
       ""},
      {"blanks around, a fraction",
       {" 2.5 ", "180.25", "", ".5"},
       true,
       Holding{2.5, 180.25},
       Targets{std::nullopt, 0.5},
       ""},
      {"targets alone",
       {"", "", "72000", ""},
       true,
       std::nullopt,
       Targets{72000, std::nullopt},
       ""},
      {"zero quantity", {"0", "71,000", "", ""}, true, {}, {}, "수량" + AMOUNT_HINT},
      {"negative price", {"10", "-5", "", ""}, true, {}, {}, "평균 단가" + AMOUNT_HINT},
      {"text", {"", "", "abc", ""}, true, {}, {}, "목표가 이상" + AMOUNT_HINT},
      {"separators out of place",
       {"", "", "", "7,1000"},
       true,
       {},
       {},
       "목표가 이하" + AMOUNT_HINT},
      {"a leading separator", {"", "", ",000", ""}, true, {}, {}, "목표가 이상" + AMOUNT_HINT},
      {"an exponent", {"1e3", "1", "", ""}, true, {}, {}, "수량" + AMOUNT_HINT},
      {"a bare point", {"1.", "1", "", ""}, true, {}, {}, "수량" + AMOUNT_HINT},
      {"a blank inside", {"1 000", "1", "", ""}, true, {}, {}, "수량" + AMOUNT_HINT},
      {"full-width digits", {"１０", "1", "", ""}, true, {}, {}, "수량" + AMOUNT_HINT},
      {"NaN", {"", "", "NaN", ""}, true, {}, {}, "목표가 이상" + AMOUNT_HINT},
      {"too large to be a number",
       {std::string(400, '9'), "1", "", ""},
       true,
       {},
       {},
       "수량" + AMOUNT_HINT},
      {"the first wrong field is named", {"x", "y", "", ""}, true, {}, {}, "수량" + AMOUNT_HINT},
      {"half a holding", {"10", "", "", ""}, true, {}, {}, HALF_HOLDING},
      {"the other half", {"", "71,000", "", ""}, true, {}, {}, HALF_HOLDING},
      {"an index item's holding fields are not read",
       {"abc", "", "2,700.5", ""},
       false,
       std::nullopt,
       Targets{2700.5, std::nullopt},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The result is a variant: either a message for the user or the parsed input.
    const auto read = read_holding_form(c.form, c.holding_allowed);
    if (!c.refused.empty()) {
      ASSERT_TRUE(std::holds_alternative<std::string>(read));
      EXPECT_EQ(std::get<std::string>(read), c.refused);
      // Refused rows stop here, so their empty holding and targets columns are placeholders that
      // are not compared.
      continue;
    }
    // The streamed std::get runs only when the assertion fails, which is when the variant does
    // hold the message; on success it would throw.
    ASSERT_TRUE(std::holds_alternative<HoldingInput>(read)) << std::get<std::string>(read);
    EXPECT_EQ(std::get<HoldingInput>(read).holding, c.holding);
    EXPECT_EQ(std::get<HoldingInput>(read).targets, c.targets);
  }
}

TEST(WatchlistEditor, HoldingButtonEditsTheSelectedItemsHoldingAndTargets) {
  SettingsHarness h;
  *h.config.watchlist = {watch_item("KR", "005930", "삼성전자"), watch_item("US", "AAPL", "AAPL"),
                         watch_item("KOSPI", "KOSPI", "코스피")};
  auto& w = h.open();
  // The button is looked up once and its state checked again after later clicks, so it must follow
  // the selection both ways.
  QPushButton* button = h.button("보유·목표가");
  EXPECT_FALSE(button->isEnabled()) << "nothing selected";
  h.select(0);
  EXPECT_TRUE(button->isEnabled());

  // A refused form keeps the dialog open with its message; the corrected one is saved.
  h.dialogs.holding_answers = {{"0", "71,000", "", ""}, {"10", "71,000", "72,000", ""}};
  h.click("보유·목표가");
  // Two answers but one opening: the fake feeds both into the same dialog, and the refusal of "0"
  // is kept in refusals while "10" goes through.
  ASSERT_EQ(h.dialogs.holding_asked.size(), 1u);
  // This reference is read only before the next opening adds another entry, which could invalidate
  // it; later checks index the log again.
  const auto& asked = h.dialogs.holding_asked[0];
  EXPECT_EQ(asked.item_label, "삼성전자 (005930)");
  EXPECT_EQ(asked.initial, HoldingForm{});
  EXPECT_TRUE(asked.holding_allowed);
  EXPECT_EQ(asked.refusals, std::vector<std::string>{"수량" + AMOUNT_HINT});
  const WatchItem& item = (*h.config.watchlist)[0];
  EXPECT_EQ(item.holding, (Holding{10, 71000}));
  EXPECT_EQ(item.targets, (Targets{72000, std::nullopt}));
  EXPECT_EQ(*h.published.load()->watchlist, *h.config.watchlist);
  const Json saved = h.on_disk()["watchlist"][0];
  EXPECT_EQ(saved["holding"], (Json{{"quantity", 10.0}, {"avg_price", 71000.0}}));
  // The lower target was left blank, so the object has the "above" key alone, without a null for
  // the other.
  EXPECT_EQ(saved["targets"], (Json{{"above", 72000.0}}));
  EXPECT_EQ(h.commands(), std::vector<std::string>{"REFRESH_MENU"});
  // A changed holding or target needs no new quotes, so it is announced through its own counter
  // and the refresh count stays at zero.
  EXPECT_EQ(h.holdings_changes, 1) << "the rows take the change now";
  EXPECT_EQ(h.refreshes, 0);
  EXPECT_EQ(h.list_texts()[0], " 삼성전자 (005930)");
  EXPECT_FALSE(button->isEnabled()) << "the refilled list has no selection";

  // Opened again it shows what is set; cleared fields clear them, and the file loses them.
  h.select(0);
  h.dialogs.holding_answers = {{"", "", "", ""}};
  h.click("보유·목표가");
  // The stored numbers are turned back into text with separators: 71000 is shown as "71,000",
  // while 10 stays "10" without a decimal part.
  EXPECT_EQ(h.dialogs.holding_asked[1].initial, (HoldingForm{"10", "71,000", "72,000", ""}));
  // watch_item sets no holding or targets, so equality means that both were cleared completely and
  // nothing else in the item changed.
  EXPECT_EQ((*h.config.watchlist)[0], watch_item("KR", "005930", "삼성전자"));
  EXPECT_FALSE(h.on_disk()["watchlist"][0].contains("holding"));
  EXPECT_FALSE(h.on_disk()["watchlist"][0].contains("targets"));

  // Cancelled: nothing changes, nothing is written.
  const int saves = h.saves;
  h.select(1);
  h.click("보유·목표가");
  EXPECT_EQ(h.saves, saves);
  // Still two: the first save and the clearing. The cancelled dialog adds none.
  EXPECT_EQ(h.holdings_changes, 2);

  // An index item takes targets only.
  h.select(2);
  h.dialogs.holding_answers = {{"5", "100", "2,700", ""}};
  h.click("보유·목표가");
  EXPECT_FALSE(h.dialogs.holding_asked.back().holding_allowed);
  // "5" and "100" were typed into the holding fields but are dropped for an index item; "2,700"
  // still arrives as the target 2700.
  EXPECT_EQ((*h.config.watchlist)[2].holding, std::nullopt);
  EXPECT_EQ((*h.config.watchlist)[2].targets, (Targets{2700, std::nullopt}));

  // Removing an item takes its holding and targets with it.
  h.select(0);
  h.dialogs.holding_answers = {{"1", "1", "", ""}};
  h.click("보유·목표가");
  h.select(0);
  h.dialogs.yes_no_answers.push_back(true);
  h.click("삭제");
  // Row 0 was given a holding just before, and it was the only item with one. The search is for
  // "holding" alone because the index item rightly keeps its targets.
  EXPECT_EQ(h.on_disk()["watchlist"].dump().find("holding"), std::string::npos);
  EXPECT_TRUE(w.isVisible());
}

// ---- the real boxes --------------------------------------------------------------------------

// Acts on the next modal box once it is up (the box runs its own event loop).
void on_next_modal(std::function<void(QWidget*)> act) {
  // Lives on the heap because this function returns before the box exists. The caller then makes
  // the blocking call, and the box's own event loop delivers the timeouts.
  auto* timer = new QTimer;
  timer->setInterval(5);
  // The action is captured by copy, since the parameter is gone when the timer fires. What the
  // action itself captured by reference must stay alive until the box has closed.
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    QWidget* box = QApplication::activeModalWidget();
    // No modal widget yet: the timer keeps running and looks again 5 ms later.
    if (box == nullptr)
      return;
    // Stopped before acting, so an event loop run inside the action cannot trigger it a second
    // time. deleteLater is needed because the timer is still in the middle of emitting its own
    // signal.
    timer->stop();
    timer->deleteLater();
    // The action has to close the box, or the call that opened it would not return.
    act(box);
  });
  timer->start();
}

TEST(QtDialogsTest, MessageBoxesShowTitleTextOwnerAndKind) {
  QWidget owner;
  owner.show();
  QtDialogs dialogs;
  struct Case {
    const char* what;
    QMessageBox::Icon icon;
    std::function<bool(QtDialogs&, QWidget*)> run;  // returns the answer where there is one
    QMessageBox::StandardButton press;
    bool answer;
    std::vector<std::string> buttons;
  };
  // The plain messages have no answer, so their wrappers return true to fit the common comparison.
  // The two question rows differ only in the button pressed.
  const std::vector<Case> cases = {
      {"information",
       QMessageBox::Information,
       [](QtDialogs& d, QWidget* o) {
         d.show_information(o, "안내", "이미 추가된 종목입니다.");
         return true;
       },
       QMessageBox::Ok,
       true,
       {"확인"}},
      {"warning",
       QMessageBox::Warning,
       [](QtDialogs& d, QWidget* o) {
         d.show_warning(o, "안내", "이미 추가된 종목입니다.");
         return true;
       },
       QMessageBox::Ok,
       true,
       {"확인"}},
      {"error",
       QMessageBox::Critical,
       [](QtDialogs& d, QWidget* o) {
         d.show_error(o, "안내", "이미 추가된 종목입니다.");
         return true;
       },
       QMessageBox::Ok,
       true,
       {"확인"}},
      {"question yes",
       QMessageBox::Question,
       [](QtDialogs& d, QWidget* o) { return d.ask_yes_no(o, "안내", "이미 추가된 종목입니다."); },
       QMessageBox::Yes,
       true,
       {"예", "아니요"}},
      {"question no",
       QMessageBox::Question,
       [](QtDialogs& d, QWidget* o) { return d.ask_yes_no(o, "안내", "이미 추가된 종목입니다."); },
       QMessageBox::No,
       false,
       {"예", "아니요"}},
  };
  // The cast gives both list elements the type QWidget*; a bare nullptr would keep the loop's list
  // type from being deduced.
  for (QWidget* o : {&owner, static_cast<QWidget*>(nullptr)}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (o ? " owned" : " unowned"));
      QString title, text;
      // Starts as the owner so that the unowned pass cannot succeed on a value the handler did not
      // write. The empty optionals do the same for icon and format.
      QWidget* parent = &owner;
      std::optional<QMessageBox::Icon> icon;
      std::optional<Qt::TextFormat> format;
      std::vector<std::string> buttons;
      on_next_modal([&](QWidget* box) {
        auto* mb = qobject_cast<QMessageBox*>(box);
        // Checks for the button as well, because it is dereferenced below. On a mismatch the box
        // is still closed, which lets the blocked call return and the test report the failure.
        if (mb == nullptr || mb->button(c.press) == nullptr) {
          ADD_FAILURE() << "not the message box expected";
          box->close();
          return;
        }
        title = mb->windowTitle();
        text = mb->text();
        parent = mb->parentWidget();
        icon = mb->icon();
        format = mb->textFormat();
        for (QAbstractButton* b : mb->buttons())
          buttons.push_back(b->text().toStdString());
        // Comes last: the click ends the box, so everything about it has to be read beforehand.
        mb->button(c.press)->click();
      });
      // Blocks until the handler has pressed the button, so the captured values below are filled
      // by then.
      EXPECT_EQ(c.run(dialogs, o), c.answer);
      EXPECT_EQ(title.toStdString(), "안내");
      EXPECT_EQ(text.toStdString(), "이미 추가된 종목입니다.");
      EXPECT_EQ(parent, o);
      EXPECT_EQ(icon, c.icon);
      EXPECT_EQ(format, Qt::PlainText) << "a name with markup shows as typed";
      // The order of message box buttons depends on the platform style, so both lists are sorted
      // and only the labels count.
      std::sort(buttons.begin(), buttons.end());
      std::vector<std::string> want = c.buttons;
      std::sort(want.begin(), want.end());
      EXPECT_EQ(buttons, want) << "labelled in Korean";
    }
  }
}

TEST(QtDialogsTest, TextInputReturnsTheTypedTextOrNothingOnCancel) {
  QWidget owner;
  owner.show();
  QtDialogs dialogs;
  struct Case {
    std::string typed;
    bool accept;
    std::optional<std::string> answer;
  };
  // The text comes back untrimmed, which leaves trimming to the caller. An accepted empty field is
  // an empty string, while cancelling gives nothing even though text had been typed.
  const std::vector<Case> cases = {
      {"aapl ", true, "aapl "}, {"", true, ""}, {"005930", false, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    QString title, label;
    QWidget* parent = nullptr;
    on_next_modal([&](QWidget* box) {
      auto* in = qobject_cast<QInputDialog*>(box);
      if (in == nullptr) {
        ADD_FAILURE() << "not a text input";
        box->close();
        return;
      }
      title = in->windowTitle();
      label = in->labelText();
      parent = in->parentWidget();
      // Set from inside the dialog's event loop, in place of typing, before the dialog is accepted
      // or rejected.
      in->setTextValue(QString::fromStdString(c.typed));
      if (c.accept)
        in->accept();
      else
        in->reject();
    });
    EXPECT_EQ(dialogs.ask_text(&owner, "종목 추가", CODE_PROMPT), c.answer);
    EXPECT_EQ(title.toStdString(), "종목 추가");
    EXPECT_EQ(label.toStdString(), CODE_PROMPT);
    EXPECT_EQ(parent, &owner);
  }
}

TEST(QtDialogsTest, HoldingDialogKeepsARefusedFormOpenWithItsMessage) {
  QWidget owner;
  owner.show();
  QtDialogs dialogs;
  // Adapts the form reader to the dialog's check: a message means refused and keeps the dialog
  // open, nothing means accepted.
  const HoldingCheck check = [](const HoldingForm& form) -> std::optional<std::string> {
    auto read = read_holding_form(form, true);
    if (auto* message = std::get_if<std::string>(&read))
      return *message;
    return std::nullopt;
  };
  // Collects what the handler sees while the dialog is up, so that the checks can run after
  // edit_holding has returned.
  struct Seen {
    QString title, heading, message_before, message_after;
    bool open_after_refusal = false;
    HoldingForm shown;
    QWidget* parent = nullptr;
  } seen;
  on_next_modal([&](QWidget* box) {
    auto* d = qobject_cast<HoldingDialog*>(box);
    if (d == nullptr) {
      ADD_FAILURE() << "not the holding dialog";
      box->close();
      return;
    }
    seen.title = d->windowTitle();
    seen.parent = d->parentWidget();
    seen.shown = d->form();
    // A hidden label counts as no message, whatever text it may hold, because the user would not
    // see it.
    seen.message_before = d->message()->isVisible() ? d->message()->text() : QString();
    d->field(HoldingDialog::QUANTITY)->setText(QStringLiteral("-3"));
    // The quantity "-3" is refused, so the click returns with the dialog still open and the same
    // handler can go on to correct the field.
    d->save_button()->click();
    seen.open_after_refusal = d->isVisible();
    seen.message_after = d->message()->isVisible() ? d->message()->text() : QString();
    d->field(HoldingDialog::QUANTITY)->setText(QStringLiteral("3"));
    // This click has to be accepted: the handler runs once, and nothing else would end the dialog.
    d->save_button()->click();
  });
  const auto saved =
      dialogs.edit_holding(&owner, "삼성전자 (005930)", {"2", "70,000", "", "60,000"}, true, check);
  EXPECT_EQ(seen.title.toStdString(), "보유 및 목표가");
  EXPECT_EQ(seen.parent, &owner);
  EXPECT_EQ(seen.shown, (HoldingForm{"2", "70,000", "", "60,000"}));
  EXPECT_TRUE(seen.message_before.isEmpty());
  EXPECT_TRUE(seen.open_after_refusal);
  EXPECT_EQ(seen.message_after.toStdString(), "수량" + AMOUNT_HINT);
  // The quantity is the corrected one and the other three fields return exactly as they were
  // passed in, separators included.
  EXPECT_EQ(saved, (HoldingForm{"3", "70,000", "", "60,000"}));

  // An index item's holding fields are disabled; cancelling returns nothing.
  bool quantity_enabled = true, price_enabled = true, target_enabled = false;
  on_next_modal([&](QWidget* box) {
    auto* d = qobject_cast<HoldingDialog*>(box);
    if (d == nullptr) {
      ADD_FAILURE() << "not the holding dialog";
      box->close();
      return;
    }
    // The three flags start as the opposite of what is expected, so a handler that did not run
    // could not pass.
    quantity_enabled = d->field(HoldingDialog::QUANTITY)->isEnabled();
    price_enabled = d->field(HoldingDialog::AVG_PRICE)->isEnabled();
    target_enabled = d->field(HoldingDialog::ABOVE)->isEnabled();
    d->cancel_button()->click();
  });
  EXPECT_EQ(dialogs.edit_holding(&owner, "코스피 (KOSPI)", {}, false, check), std::nullopt);
  EXPECT_FALSE(quantity_enabled);
  EXPECT_FALSE(price_enabled);
  EXPECT_TRUE(target_enabled);
}

}  // namespace
}  // namespace quorvane
