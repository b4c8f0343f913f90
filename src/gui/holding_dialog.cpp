/*
 * Turns typed holding and target amounts into numbers, and shows the dialog they are typed in.
 * holding_form_of makes the text to edit from a stored item, and read_holding_form goes the other
 * way, parsing each field with parse_typed_amount and giving back either the values or one
 * message. The dialog itself deals only in text: a save passes form() to the caller's check, and
 * the dialog closes only when the check returns no message.
 */
#include "gui/holding_dialog.h"

#include "presentation/holding_texts.h"
#include "providers/holdings.h"
#include "providers/numbers.h"
#include "util/text.h"

#include <QColor>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace quorvane {

namespace {

const char* const TITLE = "보유 및 목표가";
// Indexed by HoldingDialog::Field, both for the rows of the dialog and for the field name in error
// messages, so the order must match that enum.
const char* const FIELD_LABELS[4] = {"수량", "평균 단가", "목표가 이상", "목표가 이하"};
const char* const AMOUNT_HINT = "0보다 큰 숫자를 입력하세요 (예: 71,000 또는 2.5).";
const char* const HALF_HOLDING = "수량과 평균 단가는 함께 입력하거나 함께 비워 두세요.";
const char* const INDEX_NOTE = "지수 종목은 목표가만 정할 수 있습니다.";
// Room for a message of two lines beside the fields.
constexpr int MIN_WIDTH = 320;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Digits, with "," only between groups of three: "71000", "71,000"; not "7,1000" or ",000".
bool whole_part_ok(std::string_view whole) {
  // Without a comma any run of digits passes, even an empty one; parse_typed_amount decides what
  // an empty whole part means.
  if (whole.find(',') == std::string_view::npos) {
    for (char c : whole) {
      if (!is_digit(c))
        return false;
    }
    return true;
  }
  std::size_t group = 0;  // digits in the current group
  bool first = true;
  for (char c : whole) {
    if (c == ',') {
      // A comma closes the group before it: the first group may have one to three digits, later
      // ones exactly three. ",000" fails here with an empty first group.
      if (group == 0 || (first && group > 3) || (!first && group != 3))
        return false;
      first = false;
      group = 0;
    } else if (is_digit(c)) {
      ++group;
    } else {
      return false;
    }
  }
  // No comma follows the last group, so it is checked here: "71,000" ends with three digits,
  // "7,1000" with four.
  return group == 3;
}

QString q(const char* utf8) {
  return QString::fromUtf8(utf8);
}

}  // namespace

// Checks the shape of the text first and converts it afterwards. "1,234.5" splits into "1,234" and
// "5", both pass, and "1234.5" goes to the number parser.
std::optional<double> parse_typed_amount(std::string_view text) {
  const std::string_view t = strip_space(text);
  const std::size_t dot = t.find('.');
  const std::string_view whole = t.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : t.substr(dot + 1);
  if (!whole_part_ok(whole))
    return std::nullopt;
  for (char c : fraction) {
    if (!is_digit(c))
      return std::nullopt;
  }
  // A point needs digits after it, so "5." is refused.
  if (dot != std::string_view::npos && fraction.empty())
    return std::nullopt;
  if (whole.empty() && fraction.empty())
    return std::nullopt;
  // Any comma left by now is a valid group separator, as the fraction loop accepts digits only.
  std::string plain;
  for (char c : t) {
    if (c != ',')
      plain += c;
  }
  // "0" and "0.00" pass the digit checks and are turned away here.
  const std::optional<double> value = parse_strict_decimal(plain);
  if (!value || !std::isfinite(*value) || !(*value > 0))
    return std::nullopt;
  return value;
}

std::variant<HoldingInput, std::string> read_holding_form(const HoldingForm& form,
                                                          bool holding_allowed) {
  HoldingInput input;
  // One amount field: not set when blank; the message names the field otherwise.
  std::optional<std::string> error;
  // Only the first error is kept: once it is set, later fields are skipped, so the message names
  // the topmost faulty field. Callers cannot tell blank from faulty by the nullopt alone and must
  // look at `error`.
  auto amount = [&](const std::string& text, int field) -> std::optional<double> {
    if (strip_space(text).empty() || error)
      return std::nullopt;
    std::optional<double> v = parse_typed_amount(text);
    if (!v)
      error = std::string(FIELD_LABELS[field]) + ": " + AMOUNT_HINT;
    return v;
  };
  if (holding_allowed) {
    const std::optional<double> quantity = amount(form.quantity, HoldingDialog::QUANTITY);
    const std::optional<double> avg_price = amount(form.avg_price, HoldingDialog::AVG_PRICE);
    // The test of `error` comes first because a mistyped quantity also leaves its value unset and
    // would be reported as a missing half. Quantity "10" with a blank price does get this message.
    if (!error && quantity.has_value() != avg_price.has_value())
      error = HALF_HOLDING;
    if (quantity && avg_price)
      input.holding = Holding{*quantity, *avg_price};
  }
  input.targets.above = amount(form.above, HoldingDialog::ABOVE);
  input.targets.below = amount(form.below, HoldingDialog::BELOW);
  if (error)
    return *error;
  return input;
}

HoldingForm holding_form_of(const WatchItem& item) {
  HoldingForm form;
  if (item.holding) {
    form.quantity = quantity_text(item.holding->quantity);
    form.avg_price = quantity_text(item.holding->avg_price);
  }
  if (item.targets.above)
    form.above = quantity_text(*item.targets.above);
  if (item.targets.below)
    form.below = quantity_text(*item.targets.below);
  return form;
}

HoldingDialog::HoldingDialog(QWidget* owner, const std::string& item_label,
                             const HoldingForm& initial, bool holding_allowed, HoldingCheck check)
    : QDialog(owner), check_(std::move(check)) {
  setWindowTitle(q(TITLE));
  setMinimumWidth(MIN_WIDTH);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(8);
  auto* heading = new QLabel(QString::fromStdString(item_label), this);
  heading->setTextFormat(Qt::PlainText);
  column->addWidget(heading);

  auto* grid = new QFormLayout;
  const std::string* values[4] = {&initial.quantity, &initial.avg_price, &initial.above,
                                  &initial.below};
  // The values, the labels and fields_ all follow the order of Field, which lets field(ABOVE) find
  // the third row.
  for (int f = 0; f < 4; ++f) {
    auto* edit = new QLineEdit(QString::fromStdString(*values[f]), this);
    edit->setAlignment(Qt::AlignRight);
    grid->addRow(q(FIELD_LABELS[f]), edit);
    fields_[static_cast<std::size_t>(f)] = edit;
  }
  column->addLayout(grid);
  // Disabled fields keep their initial text and form() still returns it, so the check has to
  // ignore them by itself, as read_holding_form does when given the same flag.
  if (!holding_allowed) {
    fields_[QUANTITY]->setEnabled(false);
    fields_[AVG_PRICE]->setEnabled(false);
    column->addWidget(new QLabel(q(INDEX_NOTE), this));
  }

  message_ = new QLabel(this);
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  QPalette pal = message_->palette();
  pal.setColor(QPalette::WindowText, QColor("#c00000"));
  message_->setPalette(pal);
  // Takes no room in the layout until a save is refused.
  message_->hide();
  column->addWidget(message_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  save_ = new QPushButton(q("저장"), this);
  // Enter in a field triggers saving; cancel gives up autoDefault so that it does not become the
  // default button when it gets the focus.
  save_->setDefault(true);
  cancel_ = new QPushButton(q("취소"), this);
  cancel_->setAutoDefault(false);
  buttons->addWidget(save_);
  buttons->addWidget(cancel_);
  column->addLayout(buttons);
  connect(save_, &QPushButton::clicked, this, [this] { try_save_(); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

HoldingForm HoldingDialog::form() const {
  auto text = [this](Field f) { return fields_[f]->text().toStdString(); };
  return {text(QUANTITY), text(AVG_PRICE), text(ABOVE), text(BELOW)};
}

// With an empty check_ any form is accepted. After a refusal the typed text stays in place, and
// the message remains visible until the next refusal replaces it or the dialog closes.
void HoldingDialog::try_save_() {
  const std::optional<std::string> refused = check_ ? check_(form()) : std::nullopt;
  if (!refused) {
    accept();
    return;
  }
  message_->setText(QString::fromStdString(*refused));
  message_->show();
}

}  // namespace quorvane
