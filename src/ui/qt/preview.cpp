// Pictures of the component's windows, for a person to look at them without a desktop session.
#include "application.hpp"
#include "frm_display.hpp"
#include "frm_wait.hpp"
#include "ui/show_problems.hpp"
#include "ui/wait_window.hpp"

#include <quorvane/interface.h>
#include <quorvane/error.hpp>
#include <quorvane/server.hpp>

#include <QPixmap>
#include <QString>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::ui {
namespace {

// grab() renders the widget without showing it, so no window has to open. Call it on the GUI
// thread, as for any widget use.
void Save(QWidget& window, const std::filesystem::path& file) {
  window.ensurePolished();
  if (!window.grab().save(QString::fromStdString(file.string()), "PNG"))
    throw Error(QV_E_FAIL, "Quorvane.Window", "无法写入图像文件 " + file.string());
}

}  // namespace
}  // namespace quorvane::ui

extern "C" QV_EXPORT qv_status qv_preview_windows(const char* directory,
                                                  const char* const* problems, size_t count,
                                                  qv_error* error) {
  using namespace quorvane;
  return server::guard(error, [&] {
    // A null problems array is accepted only with a count of zero.
    if (!directory || (count && !problems))
      throw Error(QV_E_INVALID_ARGUMENT, "Quorvane.Window", "参数为空");
    std::filesystem::path folder(directory);
    // A directory that already exists is not an error here.
    std::error_code failed;
    std::filesystem::create_directories(folder, failed);
    if (failed) throw Error(QV_E_FAIL, "Quorvane.Window", "无法创建目录 " + folder.string());
    // The list as the export fills it: the messages, then one empty element.
    std::vector<std::string> list;
    // A null element becomes an empty message, because a std::string must not be built from a null
    // pointer.
    for (size_t i = 0; i < count; ++i) list.emplace_back(problems[i] ? problems[i] : "");
    list.emplace_back();

    // Capturing by reference is sound because RunOnGuiThread returns only after the task has
    // finished, and an Error from Save comes out here. The report is destroyed on the GUI thread
    // when the task ends, while the wait notice stays for later calls.
    ui::RunOnGuiThread([&] {
      ui::frmDisplay report;
      report.SetDisplayText(report.DisplayText() + ui::ReportText(list));
      ui::Save(report, folder / "frmDisplay.png");
      ui::Save(ui::WaitForm(), folder / "frmWait.png");
    });
    return QV_OK;
  });
}
