/*
 * Each question or message is built as a local Qt dialog, run modally with exec(), and turned into
 * a plain result. The message and yes/no boxes share run_box, while text input and the holding
 * form run dialogs of their own. A dialog that ends in anything but acceptance yields nullopt, so
 * callers can tell cancelling from an empty answer.
 */
#include "gui/dialogs.h"

#include "gui/holding_dialog.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include <utility>

namespace quorvane {

namespace {

QString q(const std::string& s) {
  return QString::fromStdString(s);
}

// A modal box in the program's language; returns the button pressed.
QMessageBox::StandardButton run_box(QWidget* owner, QMessageBox::Icon icon,
                                    const std::string& title, const std::string& text,
                                    QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, q(title), q(text), buttons, owner);
  box.setTextFormat(Qt::PlainText);  // a stored name with markup shows as typed
  // Qt's own button captions depend on its translations, so they are replaced here. button()
  // returns null for a button the box was not given, which lets one table serve both the OK boxes
  // and the yes/no boxes.
  const std::pair<QMessageBox::StandardButton, const char*> labels[] = {
      {QMessageBox::Ok, "확인"}, {QMessageBox::Yes, "예"}, {QMessageBox::No, "아니요"}};
  for (const auto& [which, label] : labels) {
    if (QAbstractButton* b = box.button(which))
      b->setText(QString::fromUtf8(label));
  }
  // Enter then answers yes in a question; the OK boxes have no such button and skip this.
  if (buttons & QMessageBox::Yes)
    box.setDefaultButton(QMessageBox::Yes);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

std::optional<std::string> QtDialogs::ask_text(QWidget* owner, const std::string& title,
                                               const std::string& prompt) {
  QInputDialog dialog(owner);
  dialog.setWindowTitle(q(title));
  dialog.setLabelText(q(prompt));
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setTextEchoMode(QLineEdit::Normal);
  dialog.setOkButtonText(QString::fromUtf8("확인"));
  dialog.setCancelButtonText(QString::fromUtf8("취소"));
  // Pressing OK on an empty line still returns a string, the empty one; only cancelling or closing
  // gives nullopt.
  if (dialog.exec() != QDialog::Accepted)
    return std::nullopt;
  return dialog.textValue().toStdString();
}

void QtDialogs::show_information(QWidget* owner, const std::string& title,
                                 const std::string& text) {
  run_box(owner, QMessageBox::Information, title, text, QMessageBox::Ok);
}

void QtDialogs::show_warning(QWidget* owner, const std::string& title, const std::string& text) {
  run_box(owner, QMessageBox::Warning, title, text, QMessageBox::Ok);
}

void QtDialogs::show_error(QWidget* owner, const std::string& title, const std::string& text) {
  run_box(owner, QMessageBox::Critical, title, text, QMessageBox::Ok);
}

// Closing the box or pressing Escape counts as no, since Qt takes the single No button as the
// escape button.
bool QtDialogs::ask_yes_no(QWidget* owner, const std::string& title, const std::string& text) {
  return run_box(owner, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

std::optional<HoldingForm> QtDialogs::edit_holding(QWidget* owner, const std::string& item_label,
                                                   const HoldingForm& initial, bool holding_allowed,
                                                   const HoldingCheck& check) {
  // The dialog runs `check` itself on each save, so an accepted result has already passed it. The
  // fields are read while the dialog still exists.
  HoldingDialog dialog(owner, item_label, initial, holding_allowed, check);
  if (dialog.exec() != QDialog::Accepted)
    return std::nullopt;
  return dialog.form();
}

}  // namespace quorvane
