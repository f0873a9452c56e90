#include "application.hpp"

#include "display.hpp"
#include "frm_display.hpp"
#include "frm_wait.hpp"

#include <quorvane/error.hpp>

#include <QApplication>
#include <QInputDevice>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPixmap>
#include <QPointingDevice>
#include <QThread>

#include <unistd.h>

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

enum class Ending {
  Cleanly,  // on request, or first thing when the main thread ends the process
  Late      // from the exit handler, after any exit handler registered since
};

void Stop(Ending ending) noexcept;

Error Unavailable() {
  return Error(QV_E_WINDOW, kSource, "窗口系统已关闭，无法再显示窗口。");
}

void RegisterExitHandler() {
  // Exit handlers run in reverse order of registration: registered once Qt has built the globals
  // the windows use, this one stops the GUI thread before they are destroyed.
  std::call_once(gui.exit_handler, [] { std::atexit([] { Stop(Ending::Late); }); });
}

struct ShutdownAtMainThreadExit {
  ~ShutdownAtMainThreadExit() { Shutdown(); }
};

// The calling thread's thread_local objects are destroyed before any exit handler runs, so when
// the main thread ends the process (returning from main does) the windows go while all of Qt is
// intact, whatever Qt built late. Only the main thread: another one ends without ending the
// process.
void ShutdownWhenMainThreadExits() {
  if (gettid() != getpid()) return;
  thread_local ShutdownAtMainThreadExit sentinel;
  static_cast<void>(sentinel);
}

// Qt builds some globals only when a window is first shown, painted, hidden or sent a key (the
// pixmap cache, the font cache, the accessibility cache, the default input devices), and the exit
// handlers destroy them while the GUI thread may still use them. Going through that once, off
// screen, has them built before the exit handler is registered.
void WarmUp() {
  QInputDevice::primaryKeyboard();
  QPointingDevice::primaryPointingDevice();
  frmDisplay report;
  frmWait wait;
  for (QWidget* window : std::initializer_list<QWidget*>{&report, &wait}) {
    window->setAttribute(Qt::WA_DontShowOnScreen);
    window->show();
    window->grab();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier);
    QCoreApplication::sendEvent(window, &press);
    QCoreApplication::sendEvent(window, &release);
    QCoreApplication::processEvents();
    window->hide();
  }
  QCoreApplication::processEvents();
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
  WarmUp();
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
  RegisterExitHandler();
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

void Stop(Ending ending) noexcept {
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

  if (OnThreadOf(own)) {
    release_all(ending == Ending::Cleanly);
    if (ending == Ending::Cleanly) QCoreApplication::exit(0);
    thread.detach();  // it ends, if at all, once control returns to its event loop
    return;
  }
  if (ending == Ending::Late) {
    // Qt may have built globals after the exit handler was registered, and their exit handlers
    // have destroyed them by now; tearing the application down could use them. The windows are
    // let go of without being destroyed and the GUI thread is parked for good: the ending process
    // takes both with it.
    release_all(false);
    auto parked = std::make_shared<std::promise<void>>();
    std::future<void> stopped = parked->get_future();
    QMetaObject::invokeMethod(
        own,
        [parked] {
          parked->set_value();
          for (;;) pause();
        },
        Qt::QueuedConnection);
    stopped.wait();
    thread.detach();
    return;
  }
  // exit() rather than quit(): it ends every event loop of the thread, a modal report's too.
  QMetaObject::invokeMethod(
      own,
      [&] {
        release_all(true);
        QCoreApplication::exit(0);
      },
      Qt::BlockingQueuedConnection);
  thread.join();
}

}  // namespace

void RunOnGuiThread(const std::function<void()>& task) {
  ShutdownWhenMainThreadExits();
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
  // In a host's application: after the first window, so that the kept windows are let go of
  // before the host's Qt globals are destroyed.
  RegisterExitHandler();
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
  Stop(Ending::Cleanly);
}

}  // namespace quorvane::ui
