#include "application.hpp"

#include "display.hpp"
#include "frm_display.hpp"
#include "frm_wait.hpp"

#include <quorvane/error.hpp>

#include <QApplication>
#include <QEvent>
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
#include <optional>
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

Error Unavailable() {
  return Error(QV_E_WINDOW, kSource, "窗口系统已关闭，无法再显示窗口。");
}

// A task on its way to the GUI thread, shared by the caller that waits and the thread that runs it.
class Handoff {
 public:
  enum State {
    Waiting,   // not picked up yet
    Running,   // picked up
    Done,      // finished
    Dropped,   // discarded unrun: its application ended first
    Withdrawn  // the caller stopped waiting before it was picked up
  };

  // On the GUI thread: whether the task may run; it is Running from then on.
  bool Start() {
    {
      std::lock_guard lock(mutex_);
      if (state_ == Withdrawn) return false;
      state_ = Running;
    }
    changed_.notify_all();
    return true;
  }

  void Finish(State state) {
    {
      std::lock_guard lock(mutex_);
      if (state_ == Done || state_ == Withdrawn) return;
      state_ = state;
    }
    changed_.notify_all();
  }

  // Waits for the end of the task. With a deadline, a task not picked up by then is withdrawn.
  // Throws: Error (QV_E_WINDOW) when the task was withdrawn or dropped.
  void Await(std::optional<std::chrono::seconds> deadline) {
    std::unique_lock lock(mutex_);
    if (deadline && !changed_.wait_for(lock, *deadline, [&] { return state_ != Waiting; })) {
      state_ = Withdrawn;
      throw Error(QV_E_WINDOW, kSource, "宿主程序的界面线程没有响应，无法显示窗口。");
    }
    changed_.wait(lock, [&] { return state_ == Done || state_ == Dropped; });
    if (state_ == Dropped) throw Unavailable();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = Waiting;
};

// Carries a task to the library's own GUI thread. Posting an event, unlike invokeMethod, asks
// nothing of Qt on the caller's thread, so Qt keeps no data for threads it does not know.
class TaskEvent : public QEvent {
 public:
  static QEvent::Type Kind() {
    static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
    return kind;
  }

  TaskEvent(std::shared_ptr<Handoff> handoff, std::function<void()> task)
      : QEvent(Kind()), handoff_(std::move(handoff)), task_(std::move(task)) {}
  // Qt discards the events still queued when their receiver goes.
  ~TaskEvent() override { handoff_->Finish(Handoff::Dropped); }

  void Run() {
    if (!handoff_->Start()) return;
    task_();
    handoff_->Finish(Handoff::Done);
  }

 private:
  std::shared_ptr<Handoff> handoff_;
  std::function<void()> task_;
};

// Runs the TaskEvents posted to it, on the GUI thread it lives on.
class TaskReceiver : public QObject {
 public:
  bool event(QEvent* event) override {
    if (event->type() != TaskEvent::Kind()) return QObject::event(event);
    static_cast<TaskEvent*>(event)->Run();
    return true;
  }
};

enum class Phase {
  Idle,    // no application of our own: the host's is used when there is one
  Own,     // the library's own application runs on its thread
  Stopped  // Shutdown has run
};

struct GuiState {
  std::mutex mutex;
  Phase phase = Phase::Idle;
  std::thread thread;                // never ends: see WaitForTheEndOfTheProcess
  std::future<void> ended;           // ready once the thread's application is gone
  QApplication* app = nullptr;       // the library's own application, owned by thread
  TaskReceiver* receiver = nullptr;  // on thread, owned by it
  std::vector<std::function<void(bool)>> releases;
  std::once_flag exit_handler;

  // Reached only when the process ends while Shutdown could not reach the thread.
  ~GuiState() {
    if (thread.joinable()) thread.detach();
  }
};

// At namespace scope, so that it is built when the library loads and destroyed only after the exit
// handler registered by RunOnGuiThread has run.
GuiState gui;

// Hands task to the library's own GUI thread; with wait, returns once it has finished there.
void RunOnOwnThread(TaskReceiver* receiver, std::function<void()> task, bool wait = true) {
  auto handoff = std::make_shared<Handoff>();
  auto event = std::make_unique<TaskEvent>(handoff, std::move(task));
  QCoreApplication::postEvent(receiver, event.release());  // Qt owns the event now
  if (wait) handoff->Await(std::nullopt);
}

// Hands task to the host's GUI thread and waits for it, unless the thread does not pick it up in
// time; then the task is withdrawn and the call fails.
void RunOnHostThread(QApplication* app, const std::function<void()>& task) {
  auto handoff = std::make_shared<Handoff>();
  QMetaObject::invokeMethod(
      app,
      [handoff, &task] {
        if (!handoff->Start()) return;
        task();
        handoff->Finish(Handoff::Done);
      },
      Qt::QueuedConnection);
  handoff->Await(kHostPickUpDeadline);
}

enum class Ending {
  Cleanly,  // on request, or first thing when the main thread ends the process
  Late      // from the exit handler, after any exit handler registered since
};

void Stop(Ending ending) noexcept;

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

struct Started {
  QApplication* app;
  TaskReceiver* receiver;
};

// Qt takes the first thread that creates a Qt object for its main thread and, like a program's
// main(), expects it to run until the process ends: an exit handler of Qt Core releases that
// thread's data then. Had the thread ended before, its own end would have released the data
// already, and what Qt destroys later still uses it (the platform plugin's instance at least): a
// read of freed memory and a second free. So the thread outlives its application: once the
// application is gone it waits, running nothing, until the process ends.
[[noreturn]] void WaitForTheEndOfTheProcess() {
  for (;;) pause();
}

void GuiThreadMain(const std::string& platform, std::promise<Started>& ready,
                   std::promise<void> ended) {
  // QApplication keeps references to argc and argv for as long as it lives.
  static std::string program = program_invocation_short_name;
  static std::string option = "-platform";
  static std::string name;
  name = platform;
  static char* argv[] = {program.data(), option.data(), name.data(), nullptr};
  static int argc = 3;

  {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    WarmUp();
    TaskReceiver receiver;
    ready.set_value({&app, &receiver});
    QApplication::exec();
  }
  ended.set_value();
  WaitForTheEndOfTheProcess();
}

// Starts the library's own application. Called with gui.mutex held.
void StartOwnApplication() {
  // Checked on the caller's thread without touching Qt: the first thread that creates a Qt object
  // becomes Qt's main thread, and that must be the GUI thread.
  std::string platform = ChoosePlatform();
  std::promise<Started> ready;
  std::future<Started> started = ready.get_future();
  std::promise<void> ended;
  gui.ended = ended.get_future();
  gui.thread = std::thread(GuiThreadMain, platform, std::ref(ready), std::move(ended));
  Started own = started.get();
  gui.app = own.app;
  gui.receiver = own.receiver;
  gui.phase = Phase::Own;
  RegisterExitHandler();
}

struct Target {
  QApplication* app;
  TaskReceiver* receiver;  // null for the host's application
};

Target ResolveTarget() {
  std::lock_guard lock(gui.mutex);
  switch (gui.phase) {
    case Phase::Stopped:
      throw Unavailable();
    case Phase::Own:
      return {gui.app, gui.receiver};
    case Phase::Idle:
      break;
  }
  if (QCoreApplication* host = QCoreApplication::instance()) {
    auto* app = qobject_cast<QApplication*>(host);
    if (!app)
      throw Error(QV_E_WINDOW, kSource,
                  "宿主程序的 Qt 应用程序对象不是 QApplication，无法创建窗口。");
    return {app, nullptr};
  }
  StartOwnApplication();
  return {gui.app, gui.receiver};
}

bool OnOwnThread() {
  std::lock_guard lock(gui.mutex);
  return gui.thread.get_id() == std::this_thread::get_id();
}

bool OnThreadOf(const QObject* object) {
  return QThread::currentThread() == object->thread();
}

void Stop(Ending ending) noexcept {
  std::unique_lock lock(gui.mutex);
  if (gui.phase == Phase::Stopped) return;
  Phase phase = std::exchange(gui.phase, Phase::Stopped);
  std::vector<std::function<void(bool)>> releases = std::move(gui.releases);
  TaskReceiver* receiver = std::exchange(gui.receiver, nullptr);
  gui.app = nullptr;
  std::thread thread = std::move(gui.thread);
  std::future<void> ended = std::move(gui.ended);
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

  if (thread.get_id() == std::this_thread::get_id()) {
    release_all(ending == Ending::Cleanly);
    if (ending == Ending::Cleanly) QCoreApplication::exit(0);
    thread.detach();  // its application ends, if at all, once control returns to its event loop
    return;
  }
  try {
    if (ending == Ending::Late) {
      // Qt may have built globals after the exit handler was registered, and their exit
      // handlers have destroyed them by now; tearing the application down could use them. The
      // windows are let go of without being destroyed and the GUI thread is parked for good:
      // the ending process takes both with it.
      release_all(false);
      auto parked = std::make_shared<std::promise<void>>();
      std::future<void> stopped = parked->get_future();
      RunOnOwnThread(
          receiver,
          [parked] {
            parked->set_value();
            for (;;) pause();
          },
          false);
      stopped.wait();
      thread.detach();
      return;
    }
    // exit() rather than quit(): it ends every event loop of the thread, a modal report's too.
    RunOnOwnThread(receiver, [&] {
      release_all(true);
      QCoreApplication::exit(0);
    });
  } catch (const std::exception&) {
    // Out of memory for the handoff: the thread cannot be reached, so it is left to the process.
    thread.detach();
    return;
  }
  ended.wait();
  thread.detach();
}

}  // namespace

void RunOnGuiThread(const std::function<void()>& task) {
  ShutdownWhenMainThreadExits();
  Target target = ResolveTarget();
  std::exception_ptr failure;
  // Qt's event loop must not see an exception.
  auto guarded = [&] {
    try {
      task();
    } catch (...) {
      failure = std::current_exception();
    }
  };
  if (target.receiver) {
    if (OnOwnThread())
      guarded();
    else
      RunOnOwnThread(target.receiver, guarded);
  } else if (OnThreadOf(target.app)) {
    guarded();
  } else {
    RunOnHostThread(target.app, guarded);
  }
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
