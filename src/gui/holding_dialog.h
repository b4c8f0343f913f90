#pragma once

#include "base/config.h"
#include "gui/holding_form.h"

#include <QDialog>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvane {

// A typed amount: digits with an optional fraction, "," allowed between groups of three digits
// of the whole part, white space around it ignored ("71,000", "2.5", "1,234.5"). nullopt for
// anything else, and for zero: no amount here can be zero.
std::optional<double> parse_typed_amount(std::string_view text);

// What a valid form sets: the holding (none when both of its fields are blank) and the targets.
struct HoldingInput {
  std::optional<Holding> holding;
  Targets targets;
};

// The form's values, or the Korean message that says what is wrong. Without `holding_allowed`
// (index items) the holding's fields are not read.
std::variant<HoldingInput, std::string> read_holding_form(const HoldingForm& form,
                                                          bool holding_allowed);

// The form showing an item's holding and targets; blank where nothing is set.
HoldingForm holding_form_of(const WatchItem& item);

// "보유 및 목표가": quantity, average price, target above and target below for one item, with
// "저장" and "취소". Saving runs the check; its message shows in the dialog, which stays open.
class HoldingDialog : public QDialog {
  Q_OBJECT
 public:
  enum Field { QUANTITY, AVG_PRICE, ABOVE, BELOW };

  HoldingDialog(QWidget* owner, const std::string& item_label, const HoldingForm& initial,
                bool holding_allowed, HoldingCheck check);

  HoldingForm form() const;
  QLineEdit* field(Field f) const { return fields_[f]; }
  // The message of the last refused save; empty before.
  QLabel* message() const { return message_; }
  QPushButton* save_button() const { return save_; }
  QPushButton* cancel_button() const { return cancel_; }

 private:
  void try_save_();

  HoldingCheck check_;
  std::array<QLineEdit*, 4> fields_{};
  QLabel* message_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace quorvane
