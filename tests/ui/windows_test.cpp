// The problem report and the wait notice on the library's own GUI thread, as in a host process
// without Qt. Runs under QT_QPA_PLATFORM=offscreen.
#include "report_watcher.hpp"

#include "ui/qt/application.hpp"
#include "ui/qt/frm_display.hpp"
#include "ui/qt/frm_wait.hpp"
#include "ui/qt/look.hpp"
#include "ui/show_problems.hpp"
#include "ui/wait_window.hpp"

#include <quorvane/interface.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace quorvane {
namespace {

using test::CloseBy;
using test::ScopedReportWatcher;
using test::SeenReport;

// One list of problems and the text it should produce; an absent report means no window, which is
// not the same as an empty text.
struct ListCase {
  const char* name;
  std::vector<std::string> problems;
  std::optional<std::string> report;  // the box's text, or nothing when no window is expected
};

void PrintTo(const ListCase& c, std::ostream* os) {
  *os << c.name;
}

class ShowProblemsList : public testing::TestWithParam<ListCase> {};

TEST_P(ShowProblemsList, ShowsEveryElementEachFollowedByACarriageReturn) {
  // It has to exist before ShowProblems is called, since it learns of a report from its Show event
  // and presses the button that closes it.
  ScopedReportWatcher watcher(CloseBy::Button);
  modPub::sProblems = GetParam().problems;
  modPub::ShowProblems();

  std::vector<SeenReport> seen = watcher.seen();
  if (!GetParam().report) {
    EXPECT_TRUE(seen.empty());
    return;
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, *GetParam().report);
  EXPECT_LE(seen[0].off_centre, 1);
  EXPECT_TRUE(seen[0].released);
}

// Each element adds itself and one carriage return, empty ones included: {"", "m", ""} gives "\r",
// "m\r" and "\r", joined as "\rm\r\r". The list of one empty element is the exception: by that
// rule it would give "\r", but no window is expected.
INSTANTIATE_TEST_SUITE_P(
    Lists, ShowProblemsList,
    testing::Values(
        ListCase{"OneEmptyElementOpensNoWindow", {""}, std::nullopt},
        ListCase{"MessageAndTheEmptyElement",
                 {"客户“甲”的名称超过50个字符", ""},
                 "客户“甲”的名称超过50个字符\r\r"},
        ListCase{"OneMessageAlone", {"供应商“乙”的手机号超过11位"}, "供应商“乙”的手机号超过11位\r"},
        ListCase{"FirstElementEmptyUpperBoundTwo", {"", "m", ""}, "\rm\r\r"},
        ListCase{"SeveralMessages", {"m1", "m2", "m3", ""}, "m1\rm2\rm3\r\r"}),
    [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// presses_button tells whether this way of closing is expected to go through cmdOk's clicked
// signal: both keys do, the close box does not.
struct CloseCase {
  const char* name;
  CloseBy how;
  bool presses_button;
};

void PrintTo(const CloseCase& c, std::ostream* os) {
  *os << c.name;
}

class CloseReport : public testing::TestWithParam<CloseCase> {};

// The window must be destroyed by the time ShowProblems has returned and the entries are read. A
// false closed_late shows that the tested way closed it, not the watcher's deadline.
TEST_P(CloseReport, ClosesAndReleasesTheReportAndTheCallerGoesOn) {
  ScopedReportWatcher watcher(GetParam().how);
  modPub::sProblems = {"m", ""};
  modPub::ShowProblems();

  std::vector<SeenReport> seen = watcher.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].closed_late);
  EXPECT_EQ(seen[0].button_pressed, GetParam().presses_button);
  EXPECT_TRUE(seen[0].released);
}

INSTANTIATE_TEST_SUITE_P(Ways, CloseReport,
                         testing::Values(CloseCase{"Button", CloseBy::Button, true},
                                         CloseCase{"Escape", CloseBy::Escape, true},
                                         CloseCase{"AltE", CloseBy::AltE, true},
                                         CloseCase{"CloseBox", CloseBy::CloseBox, false}),
                         [](const testing::TestParamInfo<CloseCase>& info) {
                           return std::string(info.param.name);
                         });

// Both calls use one global list. Assigning it anew replaces the first messages, and the second
// window must start without text left from the first.
TEST(ShowProblems, EachReportShowsOnlyItsOwnMessages) {
  ScopedReportWatcher watcher(CloseBy::Button);
  modPub::sProblems = {"first", ""};
  modPub::ShowProblems();
  modPub::sProblems = {"second", ""};
  modPub::ShowProblems();

  std::vector<SeenReport> seen = watcher.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].text, "first\r\r");
  EXPECT_EQ(seen[1].text, "second\r\r");
}

// Both threads show the same list, so it does not matter which comes first. visible_reports counts
// the report itself, so 1 means the other was not visible at that moment.
TEST(ShowProblems, ReportsFromTwoThreadsAreShownOneAfterTheOther) {
  ScopedReportWatcher watcher(CloseBy::Button);
  modPub::sProblems = {"m", ""};
  std::thread other([] { modPub::ShowProblems(); });
  modPub::ShowProblems();
  other.join();

  std::vector<SeenReport> seen = watcher.seen();
  ASSERT_EQ(seen.size(), 2u);
  for (const SeenReport& report : seen) EXPECT_EQ(report.visible_reports, 1);
}

TEST(ShowProblems, ShowsTheLongestListItIsBuiltFor) {
  ScopedReportWatcher watcher(CloseBy::Button);
  // Clearing the last element leaves 32766 messages. Each is 12 bytes of UTF-8 plus a carriage
  // return, 13 in all, and the empty element adds one more: 32766 * 13 + 1 = 425959 bytes.
  modPub::sProblems.assign(32767, "名称超长");
  modPub::sProblems.back().clear();
  modPub::ShowProblems();

  std::vector<SeenReport> seen = watcher.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text.size(), 32766 * (std::string("名称超长").size() + 1) + 1);
  EXPECT_TRUE(seen[0].text.ends_with("名称超长\r\r"));
}

struct Collected {
  std::vector<std::string> reports;
};

// context is the Collected given at registration. The text must be terminated even though its size
// is passed too, and the string built here is a copy that does not depend on the caller's buffer.
void Collect(const char* text, size_t size, void* context) {
  EXPECT_EQ(text[size], '\0');
  static_cast<Collected*>(context)->reports.emplace_back(text, size);
}

// Restores the window as the destination when the test ends, however it ends.
class ScopedPresenter {
 public:
  explicit ScopedPresenter(Collected& collected) { qv_set_problem_presenter(&Collect, &collected); }
  ~ScopedPresenter() { qv_set_problem_presenter(nullptr, nullptr); }
};

// Sends one list to the presenter and then, with the presenter's scope ended, to a window, and
// compares the two texts. It counts on ShowProblems leaving sProblems as it was, since the list is
// set only once.
TEST(ProblemPresenter, TakesTheTextOfTheBoxInsteadOfAWindow) {
  ScopedReportWatcher watcher(CloseBy::Button);
  modPub::sProblems = {"m1", "客户“丙”的简称超长", ""};
  Collected collected;
  {
    ScopedPresenter presenter(collected);
    modPub::ShowProblems();
    EXPECT_TRUE(watcher.seen().empty());
  }
  modPub::ShowProblems();  // the window again

  std::vector<SeenReport> seen = watcher.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(collected.reports, std::vector<std::string>{seen[0].text});
  EXPECT_EQ(seen[0].text, "m1\r客户“丙”的简称超长\r\r");
}

TEST(ProblemPresenter, IsNotCalledWhenThereIsNothingToShow) {
  Collected collected;
  ScopedPresenter presenter(collected);
  modPub::sProblems = {""};
  modPub::ShowProblems();
  EXPECT_TRUE(collected.reports.empty());
}

// Runs check on the GUI thread with a new report window that is not shown.
template <class F>
void WithReport(F check) {
  // The window is created, checked and destroyed within one call because Qt widgets belong to the
  // GUI thread. Capturing check by reference needs RunOnGuiThread to return only after the work is
  // done.
  ui::RunOnGuiThread([&] {
    ui::frmDisplay report;
    check(report);
  });
}

TEST(ReportWindow, HasTheDesignedTitleTextsAndFrame) {
  WithReport([](ui::frmDisplay& report) {
    EXPECT_EQ(report.windowTitle(), "提示");
    EXPECT_EQ(report.Label1->text(), "名称和简称长度 :50个字符或25个汉字。");
    EXPECT_EQ(report.Label2->text(), "手机位数长度   :11个字符。");
    // The ampersand makes Alt+E the button's shortcut, which CloseBy::AltE presses.
    EXPECT_EQ(report.cmdOk->text(), "关闭(&E)");
    EXPECT_EQ(report.DisplayText(), "");

    Qt::WindowFlags flags = report.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowContextHelpButtonHint);
    EXPECT_EQ(report.minimumSize(), report.maximumSize());
    // With this attribute on, closing the last visible window could make Qt quit the application
    // that later windows still need.
    EXPECT_FALSE(report.testAttribute(Qt::WA_QuitOnClose));
  });
}

TEST(ReportWindow, PlacesItsControlsFromTwipsAtFifteenAPixel) {
  WithReport([](ui::frmDisplay& report) {
    // 1440 twips to the inch at 96 dots to the inch make 15 twips a pixel, so a width of 5280
    // twips becomes 352 pixels. At another resolution the rectangles below would not hold, hence
    // an assertion that stops the test.
    ASSERT_DOUBLE_EQ(report.screen()->logicalDotsPerInchX(), 96.0);
    EXPECT_EQ(report.size(), QSize(366, 258));
    struct Placed {
      QWidget* control;
      QRect rect;
    };
    for (const Placed& placed : {Placed{report.txtDisplay, QRect(6, 9, 352, 208)},
                                 Placed{report.Label1, QRect(8, 224, 265, 17)},
                                 Placed{report.Label2, QRect(8, 243, 265, 17)},
                                 Placed{report.cmdOk, QRect(288, 225, 73, 25)}})
      EXPECT_EQ(placed.control->geometry(), placed.rect)
          << placed.control->objectName().toStdString();
  });
}

TEST(ReportWindow, DisplayTextReplacesTheWholeBoxOneMessageALine) {
  WithReport([](ui::frmDisplay& report) {
    // This text goes in first so that a second call that appended would be caught.
    report.SetDisplayText("old\r");
    report.SetDisplayText("m1\r客户“丁”\r\r");
    EXPECT_EQ(report.DisplayText(), "m1\r客户“丁”\r\r");

    QTextDocument* box = report.txtDisplay->document();
    // Three carriage returns divide the box into four blocks: m1, the customer line and two empty
    // ones, the last opened by the final return.
    ASSERT_EQ(box->blockCount(), 4);
    EXPECT_EQ(box->findBlockByNumber(0).text(), "m1");
    EXPECT_EQ(box->findBlockByNumber(1).text(), "客户“丁”");
    EXPECT_EQ(box->findBlockByNumber(2).text(), "");
  });
}

TEST(WindowFonts, DrawEveryCharacterOfTheWindowsInSongOrACjkFallback) {
  ui::RunOnGuiThread([] {
    ui::frmDisplay report;
    ui::frmWait wait;
    const QFont song = ui::SongTypeface(9);
    EXPECT_EQ(song.families().value(0), "宋体");
    EXPECT_EQ(song.pointSize(), 9);
    EXPECT_EQ(song.weight(), QFont::Normal);
    for (QWidget* control : std::initializer_list<QWidget*>{report.txtDisplay, report.Label1,
                                                            report.Label2, report.cmdOk})
      EXPECT_EQ(control->font(), song) << control->objectName().toStdString();

    QFontMetrics metrics(song);
    QString texts = report.Label1->text() + report.Label2->text() + report.cmdOk->text() +
                    wait.lblMsg->text() + report.windowTitle() + "客户供应商名称简称手机号超长";
    // toUcs4 yields whole code points, so a character stored as a surrogate pair would be looked
    // up once and not as two halves.
    for (char32_t c : texts.toUcs4())
      EXPECT_TRUE(metrics.inFontUcs4(c)) << "U+" << std::hex << static_cast<uint32_t>(c) << " in "
                                         << QFontInfo(song).family().toStdString();
  });
}

TEST(WaitWindowLook, DrawsItsOwnFrameAroundItsMessageOnTheScrollBarColour) {
  ui::RunOnGuiThread([] {
    ui::frmWait wait;
    EXPECT_TRUE(wait.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(wait.testAttribute(Qt::WA_QuitOnClose));
    EXPECT_EQ(wait.size(), QSize(318, 41));  // 312 by 35 inside a frame of 3 pixels
    // grab renders the window without showing it. The four edge points lie on the outermost
    // pixels, with 317 = 318 - 1 and 40 = 41 - 1, and (3, 3) is the first pixel inside the frame
    // at the top left corner.
    const QImage shot = wait.grab().toImage();
    const QColor background(200, 200, 200);
    for (QPoint edge : {QPoint(0, 20), QPoint(317, 20), QPoint(150, 0), QPoint(150, 40)})
      EXPECT_NE(shot.pixelColor(edge), background) << edge.x() << "," << edge.y();
    EXPECT_EQ(shot.pixelColor(3, 3), background);
    EXPECT_EQ(wait.minimumSize(), wait.maximumSize());
    EXPECT_TRUE(wait.autoFillBackground());
    EXPECT_EQ(wait.palette().color(QPalette::Window), QColor(200, 200, 200));

    EXPECT_EQ(wait.lblMsg->text(), "正在准备数据,请稍候...");
    EXPECT_EQ(wait.lblMsg->pos(), QPoint(91, 16));
    EXPECT_EQ(wait.lblMsg->size(), wait.lblMsg->sizeHint());
    EXPECT_FALSE(wait.lblMsg->autoFillBackground());
    EXPECT_EQ(wait.lblMsg->palette().color(QPalette::WindowText), QColor(Qt::black));
  });
}

// The frmWait windows that exist, and how many of them are visible.
struct WaitWindows {
  int existing = 0;
  int visible = 0;
  QWidget* first = nullptr;
};

// topLevelWidgets lists hidden windows too, so existing can exceed visible. The callers only
// compare first with another pointer, because using the widget itself would have to happen on the
// GUI thread.
WaitWindows CountWaitWindows() {
  WaitWindows counted;
  ui::RunOnGuiThread([&] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!qobject_cast<ui::frmWait*>(window)) continue;
      if (!counted.first) counted.first = window;
      ++counted.existing;
      counted.visible += window->isVisible() ? 1 : 0;
    }
  });
  return counted;
}

TEST(WaitWindow, ShowingItTwiceLeavesExactlyOneVisible) {
  ui::WaitWindow& wait = modPub::frmWait();
  wait.show();
  wait.show();
  WaitWindows counted = CountWaitWindows();
  EXPECT_EQ(counted.existing, 1);
  EXPECT_EQ(counted.visible, 1);
  EXPECT_TRUE(wait.is_visible());
  // The window outlives the test, so it is hidden again for the tests that follow.
  wait.hide();
  EXPECT_FALSE(wait.is_visible());
}

TEST(WaitWindow, HidingKeepsTheOneInstanceForTheNextShow) {
  ui::WaitWindow& wait = modPub::frmWait();
  wait.show();
  QWidget* shown_first = CountWaitWindows().first;
  wait.hide();
  EXPECT_EQ(CountWaitWindows().visible, 0);
  wait.show();

  WaitWindows counted = CountWaitWindows();
  EXPECT_EQ(counted.existing, 1);
  // The same address shows that hide kept the window and show did not build another.
  EXPECT_EQ(counted.first, shown_first);
  EXPECT_EQ(counted.visible, 1);
  wait.hide();
}

TEST(WaitWindow, IsCentredOnTheScreen) {
  ui::WaitWindow& wait = modPub::frmWait();
  wait.show();
  // Widget geometry has to be read on the GUI thread. The one pixel allowed covers the rounding of
  // centres to whole pixels.
  ui::RunOnGuiThread([] {
    QWidget& window = ui::WaitForm();
    QPoint offset = window.frameGeometry().center() - window.screen()->availableGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 1) << offset.x() << "," << offset.y();
  });
  wait.hide();
}

}  // namespace
}  // namespace quorvane
