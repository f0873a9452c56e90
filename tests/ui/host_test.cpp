// The windows inside a host that has its own QApplication on its main thread. Runs under
// QT_QPA_PLATFORM=offscreen.
#include "report_watcher.hpp"

#include "ui/show_problems.hpp"
#include "ui/wait_window.hpp"

#include <quorvane/error.hpp>

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace quorvane {
namespace {

using test::CloseBy;
using test::ScopedReportWatcher;

TEST(InAQtHost, TheReportRunsOnTheHostsOwnApplicationAndThread) {
  QCoreApplication* host = QCoreApplication::instance();
  ScopedReportWatcher watcher(CloseBy::Button);
  modPub::sProblems = {"m", ""};
  modPub::ShowProblems();

  ASSERT_EQ(watcher.seen().size(), 1u);  // seen by a watcher on the host's application
  EXPECT_EQ(QCoreApplication::instance(), host);
}

TEST(InAQtHost, ClosingTheComponentsWindowsDoesNotEndTheHost) {
  QWidget hidden_main_window;  // the host's, not shown
  bool last_closed = false;
  bool went_on = false;
  QObject listener;
  QObject::connect(qApp, &QGuiApplication::lastWindowClosed, &listener,
                   [&] { last_closed = true; });
  QTimer::singleShot(0, &listener, [&] {
    modPub::frmWait().show();
    modPub::frmWait().hide();
    ScopedReportWatcher watcher(CloseBy::CloseBox);
    modPub::sProblems = {"m", ""};
    modPub::ShowProblems();
    // A quit that closing asked for is queued ahead of this and ends the loop first.
    QTimer::singleShot(0, &listener, [&] {
      went_on = true;
      QCoreApplication::exit(0);
    });
  });
  QApplication::exec();

  EXPECT_FALSE(last_closed);
  EXPECT_TRUE(went_on);
}

TEST(InAQtHost, ACallFromAnotherThreadIsShownOnTheHostThread) {
  ScopedReportWatcher watcher(CloseBy::Button);
  modPub::sProblems = {"from a worker", ""};
  QEventLoop host_loop;
  std::optional<Error> failure;
  std::thread worker([&] {
    try {
      modPub::ShowProblems();
    } catch (const Error& e) {
      failure = e;
    }
    QMetaObject::invokeMethod(&host_loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  host_loop.exec();
  worker.join();

  ASSERT_FALSE(failure) << failure->description();
  ASSERT_EQ(watcher.seen().size(), 1u);
  EXPECT_EQ(watcher.seen()[0].text, "from a worker\r\r");
}

TEST(InAQtHost, ACallFromAnotherThreadFailsWhenTheHostThreadDoesNotAnswer) {
  ScopedReportWatcher watcher(CloseBy::Button);
  modPub::sProblems = {"m", ""};
  std::optional<Error> failure;
  // The host thread waits for the worker without running its event loop.
  std::thread([&] {
    try {
      modPub::ShowProblems();
    } catch (const Error& e) {
      failure = e;
    }
  }).join();

  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), QV_E_WINDOW);
  EXPECT_EQ(failure->source(), "Quorvane.Window");
  EXPECT_FALSE(failure->description().empty());
  // The withdrawn report does not turn up later either.
  QCoreApplication::processEvents();
  EXPECT_TRUE(watcher.seen().empty());
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();  // listing needs no display
  QApplication host(argc, argv);
  return RUN_ALL_TESTS();
}
