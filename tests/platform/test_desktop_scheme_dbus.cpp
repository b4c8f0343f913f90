// The desktop's light or dark preference as the desktop portal tells it, from a fake portal on a
// private session bus that the test starts itself (no desktop's own portal can answer).
#include "gui/platform/desktop_scheme.h"
#include "support/fake_notifications.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QThread>
#include <QVariant>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace quorvane {
namespace {

// Answers Read("org.freedesktop.appearance", "color-scheme") with whatever the test sets.
class FakePortal : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  void answer(QVariant value) {
    std::lock_guard lk(mu_);
    value_ = std::move(value);
  }
  int reads() {
    std::lock_guard lk(mu_);
    return reads_;
  }

 public slots:
  QDBusVariant Read(const QString& name_space, const QString& key) {
    std::lock_guard lk(mu_);
    ++reads_;
    if (name_space != "org.freedesktop.appearance" || key != "color-scheme" || !value_.isValid()) {
      sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                     QStringLiteral("Requested setting not found"));
      return {};
    }
    return QDBusVariant(value_);
  }

 private:
  std::mutex mu_;
  QVariant value_;
  int reads_ = 0;
};

// The portal on its own connection, served by its own thread.
class PortalHost {
 public:
  PortalHost() {
    thread_.start();
    portal_ = std::make_unique<FakePortal>();
    portal_->moveToThread(&thread_);
    bus_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-portal"));
    if (!bus_->registerObject("/org/freedesktop/portal/desktop", portal_.get(),
                              QDBusConnection::ExportAllSlots) ||
        !bus_->registerService("org.freedesktop.portal.Desktop"))
      throw std::runtime_error("cannot register the fake portal");
  }
  ~PortalHost() {
    bus_->unregisterService("org.freedesktop.portal.Desktop");
    bus_->unregisterObject("/org/freedesktop/portal/desktop");
    bus_.reset();
    QDBusConnection::disconnectFromBus("fake-portal");
    thread_.quit();
    thread_.wait();
  }
  FakePortal& portal() { return *portal_; }

 private:
  QThread thread_;
  std::unique_ptr<FakePortal> portal_;
  std::unique_ptr<QDBusConnection> bus_;
};

TEST(DesktopScheme, NoPortalOnTheBusIsNoAnswer) {
  EXPECT_EQ(platform::desktop_scheme(), DesktopScheme::unknown);
}

TEST(DesktopScheme, ThePortalsColourSchemeInEitherWrapping) {
  PortalHost host;
  // The portal's Read wraps the value in one variant more than ReadOne; both are read.
  auto wrapped = [](QVariant v) { return QVariant::fromValue(QDBusVariant(std::move(v))); };
  struct Case {
    const char* what;
    QVariant value;
    DesktopScheme want;
  };
  const Case cases[] = {
      {"prefers dark", QVariant::fromValue(1u), DesktopScheme::dark},
      {"prefers light", QVariant::fromValue(2u), DesktopScheme::light},
      {"no preference", QVariant::fromValue(0u), DesktopScheme::unknown},
      {"a value the portal does not define", QVariant::fromValue(7u), DesktopScheme::unknown},
      {"dark, wrapped twice", wrapped(QVariant::fromValue(1u)), DesktopScheme::dark},
      {"light, wrapped twice", wrapped(QVariant::fromValue(2u)), DesktopScheme::light},
      // Not the portal's type: no guessing from text or other numbers.
      {"text", QVariant(QStringLiteral("1")), DesktopScheme::unknown},
      {"a signed number", QVariant::fromValue(1), DesktopScheme::unknown},
      {"wrapped three times", wrapped(wrapped(QVariant::fromValue(1u))), DesktopScheme::unknown},
      {"the setting is missing", QVariant(), DesktopScheme::unknown},
  };
  int reads = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.portal().answer(c.value);
    EXPECT_EQ(platform::desktop_scheme(), c.want);
    EXPECT_EQ(host.portal().reads(), ++reads) << "asked anew every time";
  }
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  return quorvane::test::run_tests_on_private_bus(argc, argv);
}

#include "test_desktop_scheme_dbus.moc"
