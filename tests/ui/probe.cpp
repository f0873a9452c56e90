// ui_probe: runs the component's windows in a process of their own, for the tests that need a
// different environment (no display, another dpi, a real X server) or that watch the process end.
//
//   ui_probe report MESSAGE...   ShowProblems with the messages and the empty element; a report
//                                that opens is closed with cmdOk. Prints "shown TEXT" (CR as \r)
//                                or "error CODE SOURCE DESCRIPTION", then "alive".
//   ui_probe present MESSAGE...  The same with a presenter that prints "presented TEXT".
//   ui_probe unwatched MESSAGE... The same with nothing to close a report that opens.
//   ui_probe core-host           ShowProblems in a host that has a QCoreApplication only.
//   ui_probe geometry            Prints the sizes of both windows and of their controls.
//   ui_probe windows             Shows the wait notice and a report, prints "wait ID" and
//                                "report ID" (X11 window ids), closes the report once a line
//                                arrives on standard input, hides the notice, prints "closed".
//   ui_probe leave-open [worker] Shows a report and closes it with Alt+E, shows the wait notice and
//                                returns from main with the notice still visible and no Shutdown;
//                                with "worker", all of it on another thread than the main one.
#include "report_watcher.hpp"

#include "ui/qt/application.hpp"
#include "ui/qt/frm_display.hpp"
#include "ui/qt/frm_wait.hpp"
#include "ui/show_problems.hpp"
#include "ui/wait_window.hpp"

#include <quorvane/interface.h>
#include <quorvane/error.hpp>

#include <QApplication>
#include <QCoreApplication>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using namespace quorvane;

namespace {

std::string Escaped(const std::string& text) {
  std::string escaped;
  for (char c : text) escaped += c == '\r' ? std::string("\\r") : std::string(1, c);
  return escaped;
}

void Print(const std::string& line) {
  std::cout << line << std::endl;
}

void SetList(int argc, char** argv) {
  modPub::sProblems.assign(argv + 2, argv + argc);
  modPub::sProblems.emplace_back();
}

enum class Destination { Window, Presenter, Unwatched };

int Report(Destination destination) {
  try {
    if (destination == Destination::Unwatched) {
      modPub::ShowProblems();
    } else if (destination == Destination::Presenter) {
      qv_set_problem_presenter(
          [](const char* text, size_t size, void*) {
            Print("presented " + Escaped(std::string(text, size)));
          },
          nullptr);
      modPub::ShowProblems();
    } else {
      test::ScopedReportWatcher watcher(test::CloseBy::Button);
      modPub::ShowProblems();
      for (const test::SeenReport& seen : watcher.seen()) Print("shown " + Escaped(seen.text));
    }
  } catch (const Error& e) {
    Print("error " + std::to_string(e.code()) + " " + e.source() + " " + e.description());
  }
  Print("alive");
  return 0;
}

int CoreHost(int argc, char** argv) {
  QCoreApplication host(argc, argv);
  modPub::sProblems = {"m", ""};
  return Report(Destination::Unwatched);
}

std::string Rect(const QWidget* widget) {
  QRect r = widget->geometry();
  return std::to_string(r.x()) + " " + std::to_string(r.y()) + " " + std::to_string(r.width()) +
         " " + std::to_string(r.height());
}

int Geometry() {
  ui::RunOnGuiThread([] {
    ui::frmDisplay report;
    ui::frmWait wait;
    Print("frmDisplay " + Rect(&report));
    for (const QWidget* control : std::initializer_list<const QWidget*>{
             report.txtDisplay, report.Label1, report.Label2, report.cmdOk})
      Print(control->objectName().toStdString() + " " + Rect(control));
    Print("font_pixels " + std::to_string(QFontInfo(report.txtDisplay->font()).pixelSize()));
    Print("frmWait " + Rect(&wait));
    Print("lblMsg " + Rect(wait.lblMsg));
  });
  return 0;
}

// The X11 window id of the visible report, 0 while there is none.
unsigned long VisibleReport() {
  unsigned long id = 0;
  ui::RunOnGuiThread([&] {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (qobject_cast<ui::frmDisplay*>(window) && window->isVisible()) id = window->winId();
  });
  return id;
}

int Windows() {
  modPub::frmWait().show();
  modPub::sProblems = {"问题一", ""};
  std::thread report([] { modPub::ShowProblems(); });
  unsigned long report_id = 0;
  for (int i = 0; i < 500 && !(report_id = VisibleReport()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  unsigned long wait_id = 0;
  ui::RunOnGuiThread([&] { wait_id = ui::WaitForm().winId(); });
  Print("wait " + std::to_string(wait_id));
  Print("report " + std::to_string(report_id));

  std::string line;
  std::getline(std::cin, line);
  ui::RunOnGuiThread([] {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (auto* open = qobject_cast<ui::frmDisplay*>(window); open && open->isVisible())
        open->cmdOk->click();
  });
  report.join();
  modPub::frmWait().hide();
  Print("closed");
  return 0;
}

int LeaveOpen(bool on_worker) {
  auto use = [] {
    {
      test::ScopedReportWatcher watcher(test::CloseBy::AltE);
      modPub::sProblems = {"m", ""};
      modPub::ShowProblems();
    }
    modPub::frmWait().show();
  };
  if (on_worker)
    std::thread(use).join();
  else
    use();
  Print("leaving");
  return 0;
}

}  // namespace

// Under LeakSanitizer: what third-party libraries keep until the process ends. libdbus holds the
// session bus connection of Qt's X11 platform theme; fontconfig its configuration, which nothing
// frees when the GUI thread is parked at exit instead of tearing Qt down.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "report" || mode == "present" || mode == "unwatched") {
    SetList(argc, argv);
    return Report(mode == "present"     ? Destination::Presenter
                  : mode == "unwatched" ? Destination::Unwatched
                                        : Destination::Window);
  }
  if (mode == "core-host") return CoreHost(argc, argv);
  if (mode == "geometry") return Geometry();
  if (mode == "windows") return Windows();
  if (mode == "leave-open") return LeaveOpen(argc > 2 && std::string(argv[2]) == "worker");
  std::cerr << "usage: ui_probe report|present|unwatched|core-host|geometry|windows|leave-open\n";
  return 2;
}
