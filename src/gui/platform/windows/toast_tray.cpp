/*
 * Shows toasts through the tray icon by queuing the work on the application object's event loop. A
 * missing application or icon is reported by an exception from show; once the call is queued, show
 * returns and nothing tells the caller whether the message appeared.
 */
#include "gui/platform/windows/toast_tray.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <stdexcept>

namespace quorvane::platform {

TrayToastNotifier::TrayToastNotifier(std::function<QSystemTrayIcon*()> tray_icon)
    : tray_icon_(std::move(tray_icon)) {}

bool TrayToastNotifier::probe() {
  return QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages();
}

void TrayToastNotifier::show(const std::string& title, const std::string& msg) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr)
    throw std::runtime_error("no application object for the tray message");
  QPointer<QSystemTrayIcon> icon = tray_icon_ ? tray_icon_() : nullptr;
  if (icon.isNull())
    throw std::runtime_error("no tray icon for the tray message");
  const QString t = QString::fromStdString(title);
  const QString m = QString::fromStdString(msg);
  // Widgets belong to the UI thread; other threads hand the call over to it.
  QMetaObject::invokeMethod(
      app,
      [icon, t, m] {
        // The icon may have been deleted between queuing and running; the QPointer is then null
        // and the toast is dropped.
        if (!icon.isNull())
          icon->showMessage(t, m, QSystemTrayIcon::Information, EXPIRE_MS);
      },
      Qt::QueuedConnection);
}

}  // namespace quorvane::platform
