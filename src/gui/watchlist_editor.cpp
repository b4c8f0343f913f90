/*
 * Carries out the edits of the watch list: asks the user, checks the answer, changes the live list
 * in place, saves the configuration and then brings the list box and the menu up to date. An item
 * is identified by its market and code, and the selected row is its index. A name search keeps its
 * hits in found_ and shows them in a second window whose rows index found_ in the same way. Queued
 * commands can run while a dialog is open, so edits that hold a row across a dialog check it again
 * afterwards. Failed saves are thrown to the caller.
 */
#include "gui/watchlist_editor.h"

#include "gui/dialogs.h"
#include "gui/holding_dialog.h"
#include "gui/list_box.h"
#include "markets/market_table.h"
#include "util/text.h"

#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
#include <utility>
#include <variant>

namespace quorvane {

namespace {

const char* const LIMIT_TITLE = "제한";
const char* const LIMIT_TEXT = "감시 종목은 최대 30개까지 추가할 수 있습니다.";
const char* const CODE_TITLE = "종목 추가";
const char* const CODE_PROMPT = "종목코드를 입력하세요\n(한국: 6자리 숫자 / 미국: AAPL, MSFT 등)";
const char* const FORMAT_TITLE = "오류";
const char* const FORMAT_TEXT =
    "종목코드 형식이 올바르지 않습니다.\n한국: 6자리 숫자\n미국: 영문 티커(AAPL)";
const char* const NOTICE_TITLE = "안내";
const char* const DUPLICATE_TEXT = "이미 추가된 종목입니다.";
const char* const SEARCH_TITLE = "종목명 검색 (한국)";
const char* const SEARCH_PROMPT = "종목명 일부를 입력:";
const char* const NO_MATCH_TITLE = "검색 결과";
const char* const NO_MATCH_TEXT =
    "일치하는 종목이 없습니다.\n\n※ 일부 종목은 종목코드로 직접 추가해 주세요.";
const char* const RESULTS_TITLE = "검색 결과 (한국)";
const char* const RESULTS_BUTTON = "선택 종목 추가";
const char* const REMOVE_TITLE = "삭제";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_capital(char c) {
  return c >= 'A' && c <= 'Z';
}

// Trimmed of white space and upper-cased the Unicode way, so that "aapl " reads as AAPL.
std::string normalise_typed_code(const std::string& answer) {
  return QString::fromStdString(std::string(strip_space(answer))).toUpper().toStdString();
}

}  // namespace

// Expects trimmed capitals. "005930" and "0001A0" are KR: six characters, a digit first, then
// digits or capitals. "AAPL" is US, and so is the six-letter "ABCDEF", because the leading digit
// keeps the two forms apart. "BRK.B" and an empty code match neither.
std::optional<std::string> typed_code_market(const std::string& code) {
  if (code.size() == 6 && is_digit(code[0]) &&
      std::all_of(code.begin(), code.end(), [](char c) { return is_digit(c) || is_capital(c); }))
    return "KR";
  if (!code.empty() && std::all_of(code.begin(), code.end(), is_capital))
    return "US";
  return std::nullopt;
}

WatchlistEditor::WatchlistEditor(const SettingsContext& ctx, WatchlistView view)
    : ctx_(ctx), view_(std::move(view)) {}

// The results window belongs to the settings window, whose children are destroyed after its
// members, so it would outlive this editor while its button still points here. If it is already
// closed, the pointer is null and the delete does nothing.
WatchlistEditor::~WatchlistEditor() {
  delete results_.data();
}

// The list is a child of the results window, so it is handed out only while that window exists.
QListWidget* WatchlistEditor::results_list() const {
  return results_ ? results_list_.data() : nullptr;
}

// This is the live list itself, so references to its items end with the next insertion or removal.
std::vector<WatchItem>& WatchlistEditor::items_() const {
  return *ctx_.config->watchlist;
}

// Both parts must match: the same code in another market is a different item.
bool WatchlistEditor::listed_(const std::string& market, const std::string& code) const {
  const auto& items = items_();
  return std::any_of(items.begin(), items.end(),
                     [&](const WatchItem& it) { return it.market == market && it.code == code; });
}

// Turns the selection into an index that is valid for the list as it is now. That holds only until
// other commands run, so callers that open a dialog must check again.
std::optional<std::size_t> WatchlistEditor::selected_row_() const {
  const QList<QListWidgetItem*> selected = view_.list()->selectedItems();
  if (selected.isEmpty())
    return std::nullopt;
  const int row = view_.list()->row(selected.front());
  if (row < 0 || static_cast<std::size_t>(row) >= items_().size())
    return std::nullopt;
  return static_cast<std::size_t>(row);
}

void WatchlistEditor::append_(WatchItem item) {
  // Built before the item is moved into the list, which may leave its strings empty.
  const CacheKey key{item.market, item.code};
  items_().push_back(std::move(item));
  // The entry exists before any other thread can see the item.
  ctx_.quotes->mark_loading(key);
  ctx_.save_config();
}

void WatchlistEditor::after_change_() {
  view_.refresh_list();
  ctx_.ui_commands->post(UiCommandKind::refresh_menu);
}

// The limit is tested before the question, so the user does not type a code in vain. Cancelling
// and an empty answer both end quietly.
void WatchlistEditor::add_by_code() {
  if (items_().size() >= MAX_ITEMS) {
    ctx_.dialogs->show_warning(nullptr, LIMIT_TITLE, LIMIT_TEXT);
    return;
  }
  const auto answer = ctx_.dialogs->ask_text(view_.owner, CODE_TITLE, CODE_PROMPT);
  if (!answer || answer->empty())
    return;
  // " aapl " becomes "AAPL" here, so the duplicate check compares the same spelling that is
  // stored.
  const std::string code = normalise_typed_code(*answer);
  const auto market = typed_code_market(code);
  if (!market) {
    ctx_.dialogs->show_error(view_.owner, FORMAT_TITLE, FORMAT_TEXT);
    return;
  }
  if (listed_(*market, code)) {
    ctx_.dialogs->show_information(view_.owner, NOTICE_TITLE, DUPLICATE_TEXT);
    return;
  }
  // Named by its code until the lookup finds a better name.
  append_(WatchItem{code, code, *market, true, false});
  view_.refresh_list();
  // The better name arrives later as a queued command, so the item has to be in the list by now
  // for that command to find it.
  if (ctx_.resolve_name)
    ctx_.resolve_name(*market, code);
  ctx_.ui_commands->post(UiCommandKind::refresh_menu);
  ctx_.refresh_all();
}

void WatchlistEditor::search_by_name() {
  if (items_().size() >= MAX_ITEMS) {
    ctx_.dialogs->show_warning(nullptr, LIMIT_TITLE, LIMIT_TEXT);
    return;
  }
  const auto answer = ctx_.dialogs->ask_text(view_.owner, SEARCH_TITLE, SEARCH_PROMPT);
  if (!answer || answer->empty())
    return;
  std::vector<std::pair<std::string, std::string>> found;
  try {
    // A missing search function is thrown into the handler below, so it ends just like a list that
    // cannot be read.
    if (!ctx_.search_kr)
      throw std::runtime_error("no ticker list");
    found = ctx_.search_kr(std::string(strip_space(*answer)));
  } catch (const std::exception& e) {
    // The user gets no message for an unreadable list; the log keeps why nothing was found.
    spdlog::warn("settings: name search failed: {}", e.what());
    return;
  }
  // Keeps the first hits in the ticker list's order and drops the rest without telling the user.
  if (found.size() > MAX_SEARCH_RESULTS)
    found.resize(MAX_SEARCH_RESULTS);
  if (found.empty()) {
    ctx_.dialogs->show_information(view_.owner, NO_MATCH_TITLE, NO_MATCH_TEXT);
    return;
  }
  open_results_(std::move(found));
}

// Shows the hits in a window of its own and returns at once; the choice comes in later through
// add_selected. An earlier results window is deleted first, so found_ always belongs to the one on
// screen.
void WatchlistEditor::open_results_(std::vector<std::pair<std::string, std::string>> found) {
  delete results_.data();
  found_ = std::move(found);
  // Owned by the settings window, so it stays above it and goes with it.
  auto* dialog = new QDialog(view_.owner);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QString::fromUtf8(RESULTS_TITLE));
  dialog->setFixedSize(RESULTS_WIDTH, RESULTS_HEIGHT);
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Lines are added in the order of found_, which lets add_selected use the row as an index.
  auto* list = new ListBox(RESULTS_LINES, dialog);
  for (const auto& [name, code] : found_)
    list->add_line(QString::fromStdString(name + " (" + code + ")"));
  // The margin belongs to the list, on all four sides; the button keeps its own 8 px above and
  // below.
  auto* list_frame = new QVBoxLayout;
  list_frame->setContentsMargins(10, 10, 10, 10);
  list_frame->addWidget(list);
  column->addLayout(list_frame, 1);
  column->addSpacing(8);
  auto* add = new QPushButton(QString::fromUtf8(RESULTS_BUTTON), dialog);
  add->setAutoDefault(false);
  column->addWidget(add, 0, Qt::AlignHCenter);
  column->addSpacing(8);
  // The dialog is the connection's context, so the handler goes with it. The exception is caught
  // here because this button lies outside the settings window's guarded_.
  QObject::connect(add, &QPushButton::clicked, dialog, [this] {
    try {
      add_selected();
    } catch (const std::exception& e) {
      // A configuration that could not be written ends this one action.
      spdlog::error("settings: adding the chosen stock failed: {}", e.what());
    }
  });
  results_ = dialog;
  results_list_ = list;
  // Takes all input of the program's windows until it is closed.
  dialog->setWindowModality(Qt::ApplicationModal);
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  list->setFocus();
}

// Does nothing when the results window is gone or no line is selected. The search covers Korean
// stocks only, so the market is fixed to "KR". A duplicate leaves the window open for another
// choice, while a successful addition closes it.
void WatchlistEditor::add_selected() {
  QListWidget* list = results_list();
  if (list == nullptr)
    return;
  const QList<QListWidgetItem*> selected = list->selectedItems();
  if (selected.isEmpty())
    return;
  const int row = list->row(selected.front());
  if (row < 0 || static_cast<std::size_t>(row) >= found_.size())
    return;
  const auto [name, code] = found_[static_cast<std::size_t>(row)];
  if (listed_("KR", code)) {
    ctx_.dialogs->show_information(results_.data(), NOTICE_TITLE, DUPLICATE_TEXT);
    return;
  }
  append_(WatchItem{code, name, "KR", true, false});
  after_change_();
  ctx_.refresh_all();
  results_->close();
}

// The caller supplies the name, so unlike a typed code this needs no lookup.
void WatchlistEditor::add_index_item(const std::string& market, const std::string& code,
                                     const std::string& name) {
  if (listed_(market, code)) {
    ctx_.dialogs->show_information(view_.owner, NOTICE_TITLE,
                                   name + "이(가) 이미 추가되어 있습니다.");
    return;
  }
  append_(WatchItem{code, name, market, true, false});
  after_change_();
  ctx_.refresh_all();
}

void WatchlistEditor::remove_selected() {
  const auto row = selected_row_();
  if (!row)
    return;
  // A copy, because commands that run during the question may change the live item; its market and
  // code are compared with the list afterwards.
  const WatchItem item = items_()[*row];
  if (!ctx_.dialogs->ask_yes_no(view_.owner, REMOVE_TITLE,
                                item.name + "(" + item.code + ") 삭제할까요?"))
    return;
  auto& items = items_();
  // Commands drained while the question was open may have renamed the item, never moved it.
  if (*row >= items.size() || items[*row].market != item.market || items[*row].code != item.code)
    return;
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(*row));
  // Readers stop seeing the item before its quote goes, so later refreshes leave it gone.
  ctx_.publish_config();
  ctx_.quotes->erase({item.market, item.code});
  // This publishes a second time. The separate publish above is still needed, because the quote is
  // erased between the two.
  ctx_.save_config();
  after_change_();
}

void WatchlistEditor::toggle_enabled() {
  const auto row = selected_row_();
  if (!row)
    return;
  // A reference is enough here, since no dialog opens between finding the row and changing the
  // item.
  WatchItem& item = items_()[*row];
  item.enabled = !item.enabled;
  ctx_.save_config();
  after_change_();
  ctx_.refresh_all();
}

// Lets the user edit a copy of the item's values and writes them back only if the same item is
// still at that row.
void WatchlistEditor::edit_holding() {
  const auto row = selected_row_();
  if (!row)
    return;
  const WatchItem item = items_()[*row];
  // Index items follow a figure, not shares: they take targets only.
  const bool holding_allowed = !is_index_market(item.market);
  const std::string& shown = item.name.empty() ? item.code : item.name;
  const auto answer = ctx_.dialogs->edit_holding(
      view_.owner, shown + " (" + item.code + ")", holding_form_of(item), holding_allowed,
      [holding_allowed](const HoldingForm& form) -> std::optional<std::string> {
        // The reader returns either a message or the parsed input. Passing on the message tells
        // the dialog what is wrong, and no value means the form is acceptable.
        auto read = read_holding_form(form, holding_allowed);
        if (const auto* message = std::get_if<std::string>(&read))
          return *message;
        return std::nullopt;
      });
  if (!answer)
    return;
  // The dialog returns the form as typed, so it is parsed once more to get the values, under the
  // same rule for holdings.
  auto read = read_holding_form(*answer, holding_allowed);
  const auto* input = std::get_if<HoldingInput>(&read);
  if (input == nullptr)
    return;  // the dialog saves only what its check let through
  auto& items = items_();
  // Commands drained while the dialog was open may have renamed the item, never moved it.
  if (*row >= items.size() || items[*row].market != item.market || items[*row].code != item.code)
    return;
  // Only these two fields are written. Storing the whole copy back would undo a name that arrived
  // while the dialog was open.
  items[*row].holding = input->holding;
  items[*row].targets = input->targets;
  ctx_.save_config();
  view_.refresh_list();
  // Holdings and targets do not change any quote, so the rows are rebuilt from what is known and
  // no refresh is started.
  if (ctx_.holdings_changed)
    ctx_.holdings_changed();
  ctx_.ui_commands->post(UiCommandKind::refresh_menu);
}

}  // namespace quorvane
