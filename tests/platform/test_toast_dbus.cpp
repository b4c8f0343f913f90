// The Linux toast notifier against a fake notification service on a private session bus that
// the test starts itself, so no desktop's own notification daemon can answer.
#include "gui/platform/linux/toast_dbus.h"
#include "support/fake_notifications.h"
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

using test::ServiceHost;

// No ServiceHost is created here. The probe has to report that by returning false, while show has
// to throw.
TEST(DbusToast, NoServiceOnTheBusMeansNoToasts) {
  platform::DbusToastNotifier n;
  EXPECT_FALSE(n.probe());
  EXPECT_THROW(n.show("주가 알림", "x"), std::runtime_error);
}

TEST(DbusToast, NoBusMeansNoToasts) {
  // The socket path does not exist, so the notifier is handed a connection that was never
  // established. An exception from the probe would fail the test just as a true would.
  platform::DbusToastNotifier n(
      QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "no-bus"));
  EXPECT_FALSE(n.probe());
}

TEST(DbusToast, ToastsReachTheServiceFromAnyThread) {
  ServiceHost host;
  platform::DbusToastNotifier n;
  ASSERT_TRUE(n.probe());
  // Shown before any thread starts, so this toast is sure to be calls[0]. The four that follow may
  // arrive in any order.
  n.show("주가 알림", "123456 71,050원 (+1.50%)");
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&n, i] { n.show("공지사항", "notice " + std::to_string(i)); });
  // The threads use n by reference, so they must end before it goes out of scope. The calls are
  // then read without waiting, which requires each show to have reached the service by the time it
  // returns.
  for (auto& t : threads)
    t.join();

  const auto calls = host.service().calls();
  // One toast from this thread and four from the others; the assertion also protects the indexing
  // of calls[0].
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].summary.toStdString(), "주가 알림");
  EXPECT_EQ(calls[0].body.toStdString(), "123456 71,050원 (+1.50%)");
  QStringList bodies;
  for (const auto& c : calls) {
    EXPECT_EQ(c.app_name, "Quorvane");
    EXPECT_EQ(c.replaces_id, 0u);
    EXPECT_TRUE(c.actions.isEmpty());
    // Above 0 rules out both -1, which leaves the expiry to the server, and 0, which means the
    // toast never expires.
    EXPECT_GT(c.expire_timeout, 0) << "a short expiry, not the server's default";
    EXPECT_LE(c.expire_timeout, 10000);
    bodies << c.body;
  }
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(bodies.contains(QString("notice %1").arg(i)));
}

TEST(DbusToast, TextIsEscapedOnlyForServicesThatReadMarkup) {
  // Each pass has its own host and notifier, so nothing learnt about one service's capabilities
  // carries over to the other. They are set before the probe, the notifier's first contact with
  // the service.
  for (bool markup : {false, true}) {
    SCOPED_TRACE(markup ? "body-markup" : "plain body");
    ServiceHost host;
    host.service().set_capabilities(markup ? QStringList{"body", "body-markup"}
                                           : QStringList{"body"});
    platform::DbusToastNotifier n;
    ASSERT_TRUE(n.probe());
    n.show("공지사항", "S&P 500 <점검> 안내");
    const auto calls = host.service().calls();
    ASSERT_EQ(calls.size(), 1u);
    // Each special character is escaped once: escaping & after < would turn &lt; into &amp;lt;.
    EXPECT_EQ(calls[0].body.toStdString(),
              markup ? "S&amp;P 500 &lt;점검&gt; 안내" : "S&P 500 <점검> 안내");
    EXPECT_EQ(calls[0].summary.toStdString(), "공지사항");
  }
}

TEST(DbusToast, AServiceGoneAfterTheProbeFailsTheToast) {
  platform::DbusToastNotifier n;
  {
    // The host lives only in this block, so the probe succeeds and the service is gone by the time
    // of show. An earlier successful probe must not hide the failure.
    ServiceHost host;
    ASSERT_TRUE(n.probe());
  }
  EXPECT_THROW(n.show("주가 알림", "x"), std::runtime_error);
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  return quorvane::test::run_tests_on_private_bus(argc, argv);
}
