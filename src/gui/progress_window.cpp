#include "gui/progress_window.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace quorvane {

ProgressWindow::ProgressWindow(bool determinate, QWidget* owner)
    : QWidget(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), determinate_(determinate) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::ApplicationModal);
  setWindowTitle(QString::fromUtf8("다운로드 중..."));

  label_ = new QLabel(QString::fromUtf8("업그레이드 파일 다운로드 중..."), this);
  bar_ = new QProgressBar(this);
  bar_->setFixedWidth(300);
  bar_->setRange(0, 100);
  bar_->setValue(0);
  bar_->setTextVisible(false);

  // Label: 20 px left and right, 15 above, 5 below. Bar: 20 left and right, 15 below.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 15, 20, 15);
  layout->setSpacing(5);
  layout->addWidget(label_);
  layout->addWidget(bar_);
  // The window takes the size of its contents and cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void ProgressWindow::set_percent(long long percent) {
  if (percent < bar_->minimum() || percent > bar_->maximum())
    return;
  bar_->setValue(static_cast<int>(percent));
}

}  // namespace quorvane
