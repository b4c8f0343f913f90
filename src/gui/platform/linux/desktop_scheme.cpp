#include "gui/platform/desktop_scheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

namespace quorvane::platform {

namespace {

constexpr int CALL_TIMEOUT_MS = 1000;

// The portal's answer is a variant, wrapped once more by the older Read; at most two layers are
// unwrapped, so a hostile reply cannot nest without end.
QVariant unwrapped(QVariant v) {
  for (int i = 0; i < 2 && v.canConvert<QDBusVariant>(); ++i)
    v = v.value<QDBusVariant>().variant();
  return v;
}

}  // namespace

DesktopScheme desktop_scheme() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected())
    return DesktopScheme::unknown;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"),
      QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
  call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
  const QDBusMessage reply = bus.call(call, QDBus::Block, CALL_TIMEOUT_MS);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
    return DesktopScheme::unknown;
  const QVariant value = unwrapped(reply.arguments().first());
  bool number = false;
  const uint scheme = value.toUInt(&number);
  // 1: prefers dark, 2: prefers light, 0: no preference.
  if (!number || value.typeId() != QMetaType::UInt)
    return DesktopScheme::unknown;
  if (scheme == 1)
    return DesktopScheme::dark;
  if (scheme == 2)
    return DesktopScheme::light;
  return DesktopScheme::unknown;
}

}  // namespace quorvane::platform
