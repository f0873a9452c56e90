#include "ui/wait_window.hpp"

#include "application.hpp"
#include "frm_wait.hpp"
#include "look.hpp"

#include <atomic>
#include <memory>

namespace quorvane::ui {
namespace {

// At namespace scope, so that its destructor runs after Shutdown has let go of the window. Touched
// on the GUI thread only.
std::unique_ptr<frmWait> form;
// Lets the other threads know without reaching the GUI thread that there is nothing to hide.
std::atomic<bool> created{false};

}  // namespace

frmWait& WaitForm() {
  if (!form) {
    form = std::make_unique<frmWait>();
    AtShutdown([](bool alive) {
      created = false;
      if (alive)
        form.reset();
      else
        static_cast<void>(form.release());  // a widget cannot be destroyed without its application
    });
    created = true;
  }
  return *form;
}

void WaitWindow::show() {
  RunOnGuiThread([] {
    frmWait& window = WaitForm();
    if (window.isVisible()) return;
    PrepareToShow(&window);
    window.show();
  });
}

void WaitWindow::hide() {
  if (!created) return;
  RunOnGuiThread([] {
    if (form) form->hide();
  });
}

bool WaitWindow::is_visible() const {
  if (!created) return false;
  bool visible = false;
  RunOnGuiThread([&] { visible = form && form->isVisible(); });
  return visible;
}

}  // namespace quorvane::ui

namespace quorvane::modPub {

ui::WaitWindow& frmWait() {
  static ui::WaitWindow window;
  return window;
}

}  // namespace quorvane::modPub
