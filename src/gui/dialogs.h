#pragma once

#include "gui/holding_form.h"

#include <optional>
#include <string>

class QWidget;

namespace quorvane {

// Every modal question and message of the settings flows. The program uses QtDialogs; tests
// answer through a scripted fake. `owner` is the window the box belongs to, or null for one that
// is attached to no window. Texts are UTF-8.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // One line of text; nullopt when the user cancels.
  virtual std::optional<std::string> ask_text(QWidget* owner, const std::string& title,
                                              const std::string& prompt) = 0;
  virtual void show_information(QWidget* owner, const std::string& title,
                                const std::string& text) = 0;
  virtual void show_warning(QWidget* owner, const std::string& title, const std::string& text) = 0;
  virtual void show_error(QWidget* owner, const std::string& title, const std::string& text) = 0;
  // True for yes.
  virtual bool ask_yes_no(QWidget* owner, const std::string& title, const std::string& text) = 0;
  // The "보유 및 목표가" dialog for the item `item_label`, filled with `initial`; the holding's
  // fields are disabled unless `holding_allowed`. Saving runs `check`: its message is shown and
  // the dialog stays open. The saved form, or nullopt when the user cancels.
  virtual std::optional<HoldingForm> edit_holding(QWidget* owner, const std::string& item_label,
                                                  const HoldingForm& initial, bool holding_allowed,
                                                  const HoldingCheck& check) = 0;
};

// Modal QInputDialog and QMessageBox boxes.
class QtDialogs final : public Dialogs {
 public:
  std::optional<std::string> ask_text(QWidget* owner, const std::string& title,
                                      const std::string& prompt) override;
  void show_information(QWidget* owner, const std::string& title, const std::string& text) override;
  void show_warning(QWidget* owner, const std::string& title, const std::string& text) override;
  void show_error(QWidget* owner, const std::string& title, const std::string& text) override;
  bool ask_yes_no(QWidget* owner, const std::string& title, const std::string& text) override;
  std::optional<HoldingForm> edit_holding(QWidget* owner, const std::string& item_label,
                                          const HoldingForm& initial, bool holding_allowed,
                                          const HoldingCheck& check) override;
};

}  // namespace quorvane
