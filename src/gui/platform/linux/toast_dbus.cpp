/*
 * Sends toasts to the desktop's notification service by blocking D-Bus calls. probe checks that
 * the service answers and learns whether it reads bodies as markup; show relies on that flag, so a
 * probe belongs before the first toast. One mutex guards both the flag and the connection.
 */
#include "gui/platform/linux/toast_dbus.h"

#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include <stdexcept>

namespace quorvane::platform {

namespace {

const QString SERVICE = QStringLiteral("org.freedesktop.Notifications");
const QString PATH = QStringLiteral("/org/freedesktop/Notifications");
const QString INTERFACE = QStringLiteral("org.freedesktop.Notifications");
constexpr int CALL_TIMEOUT_MS = 3000;

}  // namespace

DbusToastNotifier::DbusToastNotifier() : bus_(QDBusConnection::sessionBus()) {}

DbusToastNotifier::DbusToastNotifier(QDBusConnection bus) : bus_(std::move(bus)) {}

bool DbusToastNotifier::probe() {
  std::lock_guard lk(mu_);
  if (!bus_.isConnected())
    return false;
  // Only the fact of a reply counts here; its contents are not read.
  QDBusMessage call =
      QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, "GetServerInformation");
  const QDBusMessage reply = bus_.call(call, QDBus::Block, CALL_TIMEOUT_MS);
  if (reply.type() != QDBusMessage::ReplyMessage)
    return false;
  // Services with "body-markup" would read "S&P 500" or "<공지>" as broken markup.
  const QDBusMessage caps =
      bus_.call(QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, "GetCapabilities"),
                QDBus::Block, CALL_TIMEOUT_MS);
  // A failed capability query leaves the flag false but does not fail the probe.
  markup_ = caps.type() == QDBusMessage::ReplyMessage && !caps.arguments().isEmpty() &&
            caps.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
  return true;
}

void DbusToastNotifier::show(const std::string& title, const std::string& msg) {
  QString body = QString::fromStdString(msg);
  {
    // Held just for reading the flag: the same mutex is locked again below, and a std::mutex must
    // not be locked twice by one thread.
    std::lock_guard lk(mu_);
    if (markup_)
      body = body.toHtmlEscaped();
  }
  QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, "Notify");
  // Notify expects these arguments in this order and with these D-Bus types, so 0u must stay
  // unsigned and the timeout a 32-bit signed integer.
  call << QStringLiteral("Quorvane")       // app_name
       << 0u                               // replaces_id
       << QString()                        // app_icon
       << QString::fromStdString(title)    // summary
       << body                             // body
       << QStringList()                    // actions
       << QVariantMap()                    // hints
       << static_cast<qint32>(EXPIRE_MS);  // expire_timeout
  std::lock_guard lk(mu_);
  // May block the caller for up to 3 seconds, during which other threads wait at the mutex.
  const QDBusMessage reply = bus_.call(call, QDBus::Block, CALL_TIMEOUT_MS);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    throw std::runtime_error("desktop notification failed: " + reply.errorName().toStdString() +
                             ": " + reply.errorMessage().toStdString());
  }
}

}  // namespace quorvane::platform
