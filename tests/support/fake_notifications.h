#pragma once

// A fake org.freedesktop.Notifications service that records every toast, and a private session
// bus for tests that must not meet a desktop's own notification daemon.
#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane::test {

// Records every toast it is sent.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Call {
    QString app_name;
    uint replaces_id;
    QString app_icon, summary, body;
    QStringList actions;
    int expire_timeout;
  };
  std::vector<Call> calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }

 public slots:
  uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
              const QString& summary, const QString& body, const QStringList& actions,
              const QVariantMap&, int expire_timeout) {
    std::lock_guard lk(mu_);
    calls_.push_back({app_name, replaces_id, app_icon, summary, body, actions, expire_timeout});
    return static_cast<uint>(calls_.size());
  }
  QStringList GetCapabilities() {
    std::lock_guard lk(mu_);
    return capabilities_;
  }
  void set_capabilities(QStringList caps) {
    std::lock_guard lk(mu_);
    capabilities_ = std::move(caps);
  }
  QString GetServerInformation(QString& vendor, QString& version, QString& spec_version) {
    vendor = QStringLiteral("test");
    version = QStringLiteral("1");
    spec_version = QStringLiteral("1.2");
    return QStringLiteral("fake-notifications");
  }

 private:
  std::mutex mu_;
  std::vector<Call> calls_;
  QStringList capabilities_{QStringLiteral("body")};
};

// The fake service on its own connection, served by its own thread.
class ServiceHost {
 public:
  ServiceHost();
  ~ServiceHost();
  FakeNotifications& service() { return *obj_; }

 private:
  QThread thread_;
  std::unique_ptr<FakeNotifications> obj_;
  std::unique_ptr<QDBusConnection> bus_;
};

// A dbus-daemon of the test's own, with no activatable services; start() points
// DBUS_SESSION_BUS_ADDRESS at it. Ended with the object.
class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  bool start();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// main() of a test program that needs a session bus of its own: starts the bus, makes the
// QCoreApplication and runs every test.
int run_tests_on_private_bus(int argc, char** argv);

}  // namespace quorvane::test
