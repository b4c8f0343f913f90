#include "gui/dialogs.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QString>

namespace quorvane {

namespace {

QString q(const std::string& s) {
  return QString::fromStdString(s);
}

}  // namespace

std::optional<std::string> QtDialogs::ask_text(QWidget* owner, const std::string& title,
                                               const std::string& prompt) {
  bool ok = false;
  const QString answer =
      QInputDialog::getText(owner, q(title), q(prompt), QLineEdit::Normal, QString(), &ok);
  if (!ok)
    return std::nullopt;
  return answer.toStdString();
}

void QtDialogs::show_information(QWidget* owner, const std::string& title,
                                 const std::string& text) {
  QMessageBox::information(owner, q(title), q(text));
}

void QtDialogs::show_warning(QWidget* owner, const std::string& title, const std::string& text) {
  QMessageBox::warning(owner, q(title), q(text));
}

void QtDialogs::show_error(QWidget* owner, const std::string& title, const std::string& text) {
  QMessageBox::critical(owner, q(title), q(text));
}

bool QtDialogs::ask_yes_no(QWidget* owner, const std::string& title, const std::string& text) {
  return QMessageBox::question(owner, q(title), q(text), QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::Yes) == QMessageBox::Yes;
}

}  // namespace quorvane
