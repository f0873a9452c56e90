#include "application.hpp"

#include "display.hpp"

#include <quorvane/error.hpp>

#include <QApplication>
#include <QMetaObject>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane::ui {
namespace {

constexpr const char* kSource = "Quorvane.Window";

// How long the host's GUI thread may take to pick up a task. A thread that runs no event loop, or
// waits for this very call, would otherwise hold the caller for good.
constexpr std::chrono::seconds kHostPickUpDeadline{10};

enum class Phase {
  Idle,    // no application of our own: the host's is used when there is one
  Own,     // the library's own application runs on its thread
  Stopped  // Shutdown has run
};

struct GuiState {
  std::mutex mutex;
  Phase phase = Phase::Idle;
  std::thread thread;
  QApplication* app = nullptr;  // the library's own application, owned by thread
  std::vector<std::function<void(bool)>> releases;
  std::once_flag exit_handler;

  // Reached only when the process ends while Shutdown could not stop the thread.
  ~GuiState() {
    if (thread.joinable()) thread.detach();
  }
};

// At namespace scope, so that it is built when the library loads and destroyed only after the exit
// handler registered by RunOnGuiThread has run.
GuiState gui;

Error Unavailable() {
  return Error(QV_E_WINDOW, kSource, "窗口系统已关闭，无法再显示窗口。");
}

void GuiThreadMain(const std::string& platform, std::promise<QApplication*>& ready) {
  // QApplication keeps references to argc and argv for as long as it lives.
  static std::string program = program_invocation_short_name;
  static std::string option = "-platform";
  static std::string name;
  name = platform;
  static char* argv[] = {program.data(), option.data(), name.data(), nullptr};
  static int argc = 3;

  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  ready.set_value(&app);
  QApplication::exec();
}

// Starts the library's own application. Called with gui.mutex held.
void StartOwnApplication() {
  // Checked on the caller's thread without touching Qt: the first thread that creates a Qt object
  // becomes Qt's main thread, and that must be the GUI thread.
  std::string platform = ChoosePlatform();
  std::promise<QApplication*> ready;
  std::future<QApplication*> started = ready.get_future();
  gui.thread = std::thread(GuiThreadMain, platform, std::ref(ready));
  gui.app = started.get();
  gui.phase = Phase::Own;
}

struct Target {
  QApplication* app;
  bool own;
};

Target ResolveTarget() {
  std::lock_guard lock(gui.mutex);
  switch (gui.phase) {
    case Phase::Stopped:
      throw Unavailable();
    case Phase::Own:
      return {gui.app, true};
    case Phase::Idle:
      break;
  }
  if (QCoreApplication* host = QCoreApplication::instance()) {
    auto* app = qobject_cast<QApplication*>(host);
    if (!app)
      throw Error(QV_E_WINDOW, kSource,
                  "宿主程序的 Qt 应用程序对象不是 QApplication，无法创建窗口。");
    return {app, false};
  }
  StartOwnApplication();
  return {gui.app, true};
}

bool OnThreadOf(const QObject* object) {
  return QThread::currentThread() == object->thread();
}

// Hands task to the host's GUI thread and waits for it, unless the thread does not pick it up in
// time; then the task is withdrawn and the call fails.
void RunOnHostThread(QApplication* app, const std::function<void()>& task) {
  struct Handoff {
    enum State { Waiting, Running, Done, Withdrawn };
    std::mutex mutex;
    std::condition_variable changed;
    State state = Waiting;
  };
  auto handoff = std::make_shared<Handoff>();
  QMetaObject::invokeMethod(
      app,
      [handoff, &task] {
        {
          std::lock_guard lock(handoff->mutex);
          if (handoff->state == Handoff::Withdrawn) return;
          handoff->state = Handoff::Running;
        }
        handoff->changed.notify_all();
        task();
        {
          std::lock_guard lock(handoff->mutex);
          handoff->state = Handoff::Done;
        }
        handoff->changed.notify_all();
      },
      Qt::QueuedConnection);

  std::unique_lock lock(handoff->mutex);
  if (!handoff->changed.wait_for(lock, kHostPickUpDeadline,
                                 [&] { return handoff->state != Handoff::Waiting; })) {
    handoff->state = Handoff::Withdrawn;
    throw Error(QV_E_WINDOW, kSource, "宿主程序的界面线程没有响应，无法显示窗口。");
  }
  handoff->changed.wait(lock, [&] { return handoff->state == Handoff::Done; });
}

}  // namespace

void RunOnGuiThread(const std::function<void()>& task) {
  Target target = ResolveTarget();
  bool ran = false;
  std::exception_ptr failure;
  // Qt's event loop must not see an exception.
  auto guarded = [&] {
    ran = true;
    try {
      task();
    } catch (...) {
      failure = std::current_exception();
    }
  };
  if (OnThreadOf(target.app))
    guarded();
  else if (target.own)
    QMetaObject::invokeMethod(target.app, guarded, Qt::BlockingQueuedConnection);
  else
    RunOnHostThread(target.app, guarded);

  // A call still queued when Shutdown stops the application is dropped unrun.
  if (!ran) throw Unavailable();
  if (failure) std::rethrow_exception(failure);
  // Handlers run in reverse order of registration: registered after Qt has built its globals for a
  // window, this one stops the GUI thread before they are destroyed.
  std::call_once(gui.exit_handler, [] { std::atexit([] { Shutdown(); }); });
}

void AtShutdown(std::function<void(bool alive)> release) {
  std::unique_lock lock(gui.mutex);
  if (gui.phase != Phase::Stopped) {
    gui.releases.push_back(std::move(release));
    return;
  }
  lock.unlock();
  QCoreApplication* app = QCoreApplication::instance();
  release(app && OnThreadOf(app));
}

void Shutdown() noexcept {
  std::unique_lock lock(gui.mutex);
  if (gui.phase == Phase::Stopped) return;
  Phase phase = std::exchange(gui.phase, Phase::Stopped);
  std::vector<std::function<void(bool)>> releases = std::move(gui.releases);
  QApplication* own = std::exchange(gui.app, nullptr);
  std::thread thread = std::move(gui.thread);
  // Unlocked from here: a task running on the GUI thread may still ask for the state.
  lock.unlock();

  auto release_all = [&](bool alive) {
    for (auto it = releases.rbegin(); it != releases.rend(); ++it) (*it)(alive);
  };
  if (phase != Phase::Own) {
    QCoreApplication* host = QCoreApplication::instance();
    release_all(host && OnThreadOf(host));
    return;
  }

  // exit() rather than quit(): it ends every event loop of the thread, a modal report's too.
  auto stop = [&] {
    release_all(true);
    QCoreApplication::exit(0);
  };
  if (OnThreadOf(own)) {
    stop();
    thread.detach();  // it ends once control returns to its event loop
  } else {
    QMetaObject::invokeMethod(own, stop, Qt::BlockingQueuedConnection);
    thread.join();
  }
}

}  // namespace quorvane::ui
