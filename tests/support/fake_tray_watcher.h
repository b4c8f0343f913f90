#pragma once

// A fake org.kde.StatusNotifierWatcher with a host registered: on a bus that has one, Qt shows
// a QSystemTrayIcon as a StatusNotifierItem and exports its menu over com.canonical.dbusmenu.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <memory>
#include <mutex>
#include <vector>

namespace quorvane::test {

// Records every item that registers; says a host is there.
class FakeStatusNotifierWatcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host_registered)
  Q_PROPERTY(int ProtocolVersion READ protocol_version)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registered_items)

 public:
  // One RegisterStatusNotifierItem call: its argument (a bus name, or an object path on the
  // caller's connection) and the caller's unique name.
  struct Registration {
    QString argument;
    QString sender;
  };
  std::vector<Registration> registrations() {
    std::lock_guard lk(mu_);
    return registrations_;
  }

  bool host_registered() const { return true; }
  int protocol_version() const { return 0; }
  QStringList registered_items() {
    std::lock_guard lk(mu_);
    QStringList out;
    for (const Registration& r : registrations_)
      out << r.argument;
    return out;
  }

 public slots:
  // The trailing message is filled in by QtDBus and is not part of the D-Bus signature.
  void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
    {
      std::lock_guard lk(mu_);
      registrations_.push_back({service, message.service()});
    }
    emit StatusNotifierItemRegistered(service);
  }
  void RegisterStatusNotifierHost(const QString&) { emit StatusNotifierHostRegistered(); }

 signals:
  void StatusNotifierItemRegistered(const QString& service);
  void StatusNotifierItemUnregistered(const QString& service);
  void StatusNotifierHostRegistered();

 private:
  std::mutex mu_;
  std::vector<Registration> registrations_;
};

// The fake watcher on its own connection, served by its own thread, under the well-known name
// org.kde.StatusNotifierWatcher at /StatusNotifierWatcher.
class TrayWatcherHost {
 public:
  TrayWatcherHost();
  ~TrayWatcherHost();
  TrayWatcherHost(const TrayWatcherHost&) = delete;
  TrayWatcherHost& operator=(const TrayWatcherHost&) = delete;
  FakeStatusNotifierWatcher& watcher() { return *obj_; }

 private:
  QThread thread_;
  std::unique_ptr<FakeStatusNotifierWatcher> obj_;
  std::unique_ptr<QDBusConnection> bus_;
};

}  // namespace quorvane::test
