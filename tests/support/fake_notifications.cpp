/*
 * Runs a recording notification service and, for test programs, a D-Bus daemon to put it on.
 * PrivateSessionBus::start() writes a bus configuration, launches the daemon and publishes its
 * address through the environment. ServiceHost must be constructed after that, since it connects
 * to whatever session bus the environment names. Calls then arrive on its thread and are stored
 * behind the object's mutex, where the test thread reads them.
 */
#include "support/fake_notifications.h"

#include "support/process.h"
#include "support/temp_dir.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace quorvane::test {

ServiceHost::ServiceHost() {
  thread_.start();
  obj_ = std::make_unique<FakeNotifications>();
  obj_->moveToThread(&thread_);
  bus_ = std::make_unique<QDBusConnection>(
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-notifications"));
  // The object is exported before the name is taken, so a client that sees the name also finds the
  // object.
  if (!bus_->registerObject("/org/freedesktop/Notifications", obj_.get(),
                            QDBusConnection::ExportAllSlots) ||
      !bus_->registerService("org.freedesktop.Notifications"))
    throw std::runtime_error("cannot register the fake service");
}

ServiceHost::~ServiceHost() {
  bus_->unregisterService("org.freedesktop.Notifications");
  bus_->unregisterObject("/org/freedesktop/Notifications");
  bus_.reset();
  QDBusConnection::disconnectFromBus("fake-notifications");
  // The members are destroyed after this body, so obj_ goes once its thread has stopped.
  thread_.quit();
  thread_.wait();
}

struct PrivateSessionBus::Impl {
  // Declared first so that it is destroyed last, after the daemon whose configuration and socket
  // lie in it.
  TempDir dir;
  std::unique_ptr<ChildProcess> daemon;
};

PrivateSessionBus::PrivateSessionBus() : impl_(std::make_unique<Impl>()) {}
PrivateSessionBus::~PrivateSessionBus() = default;

bool PrivateSessionBus::start() {
  const auto conf = impl_->dir.path() / "session.conf";
  write_file(conf,
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig><type>session</type><listen>unix:dir=" +
                 impl_->dir.path().string() +
                 "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                 "<allow own=\"*\"/></policy></busconfig>\n");
  impl_->daemon = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + conf.string(), "--nofork",
                               "--print-address=1"},
      std::map<std::string, std::string>{});
  std::string address;
  // The daemon prints its address once it listens; the newline shows that the whole line has
  // arrived.
  if (!eventually(
          [&] {
            address = impl_->daemon->out();
            return address.find('\n') != std::string::npos;
          },
          std::chrono::seconds(10))) {
    std::fprintf(stderr, "dbus-daemon did not start: %s\n", impl_->daemon->err().c_str());
    return false;
  }
  address.resize(address.find('\n'));
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  return true;
}

int run_tests_on_private_bus(int argc, char** argv) {
  PrivateSessionBus bus;
  if (!bus.start())
    return 1;
  // Made after start(), so Qt finds the new address in the environment.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace quorvane::test
