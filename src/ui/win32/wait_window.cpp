// The wait notice lives on a thread of its own with its own message loop, so that it stays
// painted while the caller's thread is busy in the product facade's call and pumps nothing. The
// thread holds a reference to the module it runs in, so that the component stays loaded under it,
// and runs until the process ends.
#include "ui/wait_window.hpp"

#include "frm_wait.hpp"
#include "look.hpp"

#include <quorvane/error.hpp>

#include <windows.h>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvane::ui {
namespace {

// How long the notice's thread may take to create the notice or to answer a show or a hide.
constexpr DWORD kAnswerDeadlineMs = 10'000;

Error NoAnswer() {
  return Error(QV_E_WINDOW, win32::kSource, "等待窗口的线程没有响应，无法显示或隐藏等待窗口。");
}

// A kernel handle, closed with its owner.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (handle_) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// What the caller and the new thread share while the notice is created.
struct Startup {
  Handle ready{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  HWND window = nullptr;
  std::exception_ptr failure;
};

// The notice's window, once its thread has created it. Written under mutex; read anywhere.
std::mutex notice_mutex;
std::atomic<HWND> notice{nullptr};

// Creates the notice and pumps its messages until the process ends.
void RunNotice(Startup& startup) {
  std::optional<win32::frmWait> form;
  try {
    form.emplace();
    startup.window = form->window();
  } catch (...) {
    startup.failure = std::current_exception();
  }
  const bool created = form.has_value();
  SetEvent(startup.ready.get());
  if (!created) return;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

DWORD WINAPI NoticeThread(void* parameter) {
  HMODULE pinned = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                     reinterpret_cast<LPCWSTR>(&NoticeThread), &pinned);
  {
    std::unique_ptr<std::shared_ptr<Startup>> handed(
        static_cast<std::shared_ptr<Startup>*>(parameter));
    std::shared_ptr<Startup> startup = std::move(*handed);
    handed.reset();
    RunNotice(*startup);
  }
  if (pinned) FreeLibraryAndExitThread(pinned, 0);
  return 0;
}

// The notice, created with its thread on first use.
// Throws: Error (QV_E_WINDOW) when the thread or the notice cannot be created in time.
HWND Notice() {
  if (HWND window = notice.load()) return window;
  std::lock_guard lock(notice_mutex);
  if (HWND window = notice.load()) return window;

  auto startup = std::make_shared<Startup>();
  if (!startup->ready.get()) win32::RaiseWindowFailure("无法创建等待窗口的线程");
  auto handed = std::make_unique<std::shared_ptr<Startup>>(startup);
  Handle thread(CreateThread(nullptr, 0, &NoticeThread, handed.get(), 0, nullptr));
  if (!thread.get()) win32::RaiseWindowFailure("无法创建等待窗口的线程");
  static_cast<void>(handed.release());  // the thread owns it now

  const HANDLE events[] = {startup->ready.get(), thread.get()};
  const DWORD woke = WaitForMultipleObjects(2, events, FALSE, kAnswerDeadlineMs);
  if (woke == WAIT_TIMEOUT) throw NoAnswer();
  if (woke != WAIT_OBJECT_0) win32::RaiseWindowFailure("无法创建等待窗口");
  if (startup->failure) std::rethrow_exception(startup->failure);
  notice = startup->window;
  return startup->window;
}

// Sends message to the notice's thread and waits for its answer.
void Tell(HWND window, UINT message) {
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(window, message, 0, 0, SMTO_NORMAL | SMTO_ABORTIFHUNG, kAnswerDeadlineMs,
                           &answer) ||
      answer != 1)
    throw NoAnswer();
}

}  // namespace

void WaitWindow::show() {
  Tell(Notice(), win32::frmWait::kShow);
}

void WaitWindow::hide() {
  if (HWND window = notice.load()) Tell(window, win32::frmWait::kHide);
}

bool WaitWindow::is_visible() const {
  HWND window = notice.load();
  return window && IsWindowVisible(window);
}

}  // namespace quorvane::ui

namespace quorvane::modPub {

ui::WaitWindow& frmWait() {
  static ui::WaitWindow window;
  return window;
}

}  // namespace quorvane::modPub
