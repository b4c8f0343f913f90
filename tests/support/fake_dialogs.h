#pragma once

#include "gui/dialogs.h"
#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::test {

// Answers the settings flows' questions from a script and records everything asked.
class FakeDialogs final : public Dialogs {
 public:
  enum class Kind { text_input, information, warning, error, question };
  struct Asked {
    Kind kind;
    std::string title;
    std::string text;
    QWidget* owner;
    bool operator==(const Asked&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Asked& a) {
      static const char* const names[] = {"text_input", "information", "warning", "error",
                                          "question"};
      return os << names[static_cast<int>(a.kind)] << " \"" << a.title << "\" \"" << a.text
                << "\" owner=" << static_cast<const void*>(a.owner);
    }
  };

  std::deque<std::optional<std::string>> text_answers;
  std::deque<bool> yes_no_answers;
  std::vector<Asked> asked;
  // Runs while a message box would be open.
  std::function<void(const Asked&)> on_message;

  std::optional<std::string> ask_text(QWidget* owner, const std::string& title,
                                      const std::string& prompt) override {
    asked.push_back({Kind::text_input, title, prompt, owner});
    if (text_answers.empty()) {
      ADD_FAILURE() << "unexpected text input: " << title;
      return std::nullopt;
    }
    auto answer = text_answers.front();
    text_answers.pop_front();
    return answer;
  }
  void show_information(QWidget* owner, const std::string& title,
                        const std::string& text) override {
    message_({Kind::information, title, text, owner});
  }
  void show_warning(QWidget* owner, const std::string& title, const std::string& text) override {
    message_({Kind::warning, title, text, owner});
  }
  void show_error(QWidget* owner, const std::string& title, const std::string& text) override {
    message_({Kind::error, title, text, owner});
  }
  bool ask_yes_no(QWidget* owner, const std::string& title, const std::string& text) override {
    asked.push_back({Kind::question, title, text, owner});
    if (yes_no_answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text;
      return false;
    }
    const bool answer = yes_no_answers.front();
    yes_no_answers.pop_front();
    return answer;
  }
  // The holding dialog: each scripted form is saved in turn; one its check refuses is recorded
  // with the message the dialog showed, and the next form is tried, as a user would correct it.
  // Out of forms: cancelled.
  struct HoldingAsked {
    std::string item_label;
    HoldingForm initial;
    bool holding_allowed;
    std::vector<std::string> refusals;
  };
  std::deque<HoldingForm> holding_answers;
  std::vector<HoldingAsked> holding_asked;
  std::optional<HoldingForm> edit_holding(QWidget*, const std::string& item_label,
                                          const HoldingForm& initial, bool holding_allowed,
                                          const HoldingCheck& check) override {
    holding_asked.push_back({item_label, initial, holding_allowed, {}});
    while (!holding_answers.empty()) {
      HoldingForm form = holding_answers.front();
      holding_answers.pop_front();
      if (auto refused = check(form)) {
        holding_asked.back().refusals.push_back(*refused);
        continue;
      }
      return form;
    }
    return std::nullopt;
  }

 private:
  void message_(const Asked& a) {
    asked.push_back(a);
    if (on_message)
      on_message(a);
  }
};

// An autostart entry held in memory; either operation can be made to fail.
class FakeAutostart final : public platform::Autostart {
 public:
  bool enabled = false;
  bool read_fails = false;
  bool write_fails = false;
  std::vector<bool> writes;  // every set_enabled call, failed ones included

  bool is_enabled() override {
    if (read_fails)
      throw std::runtime_error("access denied");
    return enabled;
  }
  void set_enabled(bool on) override {
    writes.push_back(on);
    if (write_fails)
      throw std::runtime_error("access denied");
    enabled = on;
  }
};

}  // namespace quorvane::test
