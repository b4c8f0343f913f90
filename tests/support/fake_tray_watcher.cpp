#include "support/fake_tray_watcher.h"

#include <QMetaObject>

#include <stdexcept>

namespace quorvane::test {

namespace {

const char* const CONNECTION_NAME = "fake-status-notifier-watcher";
const char* const SERVICE = "org.kde.StatusNotifierWatcher";
const char* const PATH = "/StatusNotifierWatcher";

}  // namespace

TrayWatcherHost::TrayWatcherHost() {
  obj_ = std::make_unique<FakeStatusNotifierWatcher>();
  bus_ = std::make_unique<QDBusConnection>(
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, CONNECTION_NAME));
  // Exporting signals gives the object a child that relays them; it is made here, before the
  // object moves to its thread, and moves along with it. No call can arrive before the name is
  // taken.
  if (!bus_->registerObject(PATH, obj_.get(),
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                QDBusConnection::ExportAllProperties))
    throw std::runtime_error("cannot export the fake StatusNotifierWatcher");
  thread_.start();
  obj_->moveToThread(&thread_);
  if (!bus_->registerService(SERVICE))
    throw std::runtime_error("cannot take the name org.kde.StatusNotifierWatcher");
}

TrayWatcherHost::~TrayWatcherHost() {
  bus_->unregisterService(SERVICE);
  bus_->unregisterObject(PATH);
  bus_.reset();
  QDBusConnection::disconnectFromBus(CONNECTION_NAME);
  // The signal relay still listens to every signal of the object, destroyed() too, and relays
  // only from the object's own thread: the object ends there.
  QMetaObject::invokeMethod(
      obj_.get(), [obj = obj_.release()] { delete obj; }, Qt::BlockingQueuedConnection);
  thread_.quit();
  thread_.wait();
}

}  // namespace quorvane::test
