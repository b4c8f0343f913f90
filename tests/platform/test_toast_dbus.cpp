// The Linux toast notifier against a fake notification service on a private session bus that
// the test starts itself, so no desktop's own notification daemon can answer.
#include "platform/linux/toast_dbus.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorvane {
namespace {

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
  QStringList GetCapabilities() { return {QStringLiteral("body")}; }
  QString GetServerInformation(QString& vendor, QString& version, QString& spec_version) {
    vendor = QStringLiteral("test");
    version = QStringLiteral("1");
    spec_version = QStringLiteral("1.2");
    return QStringLiteral("fake-notifications");
  }

 private:
  std::mutex mu_;
  std::vector<Call> calls_;
};

// The fake service on its own connection, served by its own thread.
class ServiceHost {
 public:
  ServiceHost() {
    thread_.start();
    obj_ = std::make_unique<FakeNotifications>();
    obj_->moveToThread(&thread_);
    bus_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-notifications"));
    if (!bus_->registerObject("/org/freedesktop/Notifications", obj_.get(),
                              QDBusConnection::ExportAllSlots) ||
        !bus_->registerService("org.freedesktop.Notifications"))
      throw std::runtime_error("cannot register the fake service");
  }
  ~ServiceHost() {
    bus_->unregisterService("org.freedesktop.Notifications");
    bus_->unregisterObject("/org/freedesktop/Notifications");
    bus_.reset();
    QDBusConnection::disconnectFromBus("fake-notifications");
    thread_.quit();
    thread_.wait();
  }
  FakeNotifications& service() { return *obj_; }

 private:
  QThread thread_;
  std::unique_ptr<FakeNotifications> obj_;
  std::unique_ptr<QDBusConnection> bus_;
};

TEST(DbusToast, NoServiceOnTheBusMeansNoToasts) {
  platform::DbusToastNotifier n;
  EXPECT_FALSE(n.probe());
  EXPECT_THROW(n.show("주가 알림", "x"), std::runtime_error);
}

TEST(DbusToast, NoBusMeansNoToasts) {
  platform::DbusToastNotifier n(
      QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "no-bus"));
  EXPECT_FALSE(n.probe());
}

TEST(DbusToast, ToastsReachTheServiceFromAnyThread) {
  ServiceHost host;
  platform::DbusToastNotifier n;
  ASSERT_TRUE(n.probe());
  n.show("주가 알림", "123456 71,050원 (+1.50%)");
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&n, i] { n.show("공지사항", "notice " + std::to_string(i)); });
  for (auto& t : threads)
    t.join();

  const auto calls = host.service().calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].summary.toStdString(), "주가 알림");
  EXPECT_EQ(calls[0].body.toStdString(), "123456 71,050원 (+1.50%)");
  QStringList bodies;
  for (const auto& c : calls) {
    EXPECT_EQ(c.app_name, "Quorvane");
    EXPECT_EQ(c.replaces_id, 0u);
    EXPECT_TRUE(c.actions.isEmpty());
    EXPECT_GT(c.expire_timeout, 0) << "a short expiry, not the server's default";
    EXPECT_LE(c.expire_timeout, 10000);
    bodies << c.body;
  }
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(bodies.contains(QString("notice %1").arg(i)));
}

TEST(DbusToast, AServiceGoneAfterTheProbeFailsTheToast) {
  platform::DbusToastNotifier n;
  {
    ServiceHost host;
    ASSERT_TRUE(n.probe());
  }
  EXPECT_THROW(n.show("주가 알림", "x"), std::runtime_error);
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  // A bus of our own with no activatable services.
  quorvane::test::TempDir dir;
  const auto conf = dir.path() / "session.conf";
  quorvane::test::write_file(
      conf,
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig><type>session</type><listen>unix:dir=" +
          dir.path().string() +
          "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
          "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
          "<allow own=\"*\"/></policy></busconfig>\n");
  quorvane::test::ChildProcess bus(
      {"/usr/bin/dbus-daemon", "--config-file=" + conf.string(), "--nofork", "--print-address=1"},
      {});
  std::string address;
  if (!quorvane::test::eventually(
          [&] {
            address = bus.out();
            return address.find('\n') != std::string::npos;
          },
          std::chrono::seconds(10))) {
    fprintf(stderr, "dbus-daemon did not start: %s\n", bus.err().c_str());
    return 1;
  }
  address.resize(address.find('\n'));
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#include "test_toast_dbus.moc"
