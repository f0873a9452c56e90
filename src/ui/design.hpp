// What the component's two windows hold, whichever toolkit draws them: their texts (UTF-8), their
// typeface, and the places of their controls in twips (1/1440 inch), from the top-left corner of
// the client area. The platform folders turn twips into pixels at the screen's dpi.
#pragma once

namespace quorvane::ui::design {

struct TwipsSize {
  int width;
  int height;
};

struct TwipsRect {
  int left;
  int top;
  int width;
  int height;
};

// The typeface of the report's box and button, and of every label.
inline constexpr const char* kSong = "宋体";
inline constexpr int kSongPoints = 9;

// frmDisplay, the problem report.
inline constexpr const char* kDisplayTitle = "提示";
inline constexpr TwipsSize kDisplayClient{5490, 3870};
inline constexpr TwipsRect kTxtDisplay{90, 135, 5280, 3120};
inline constexpr TwipsRect kLabel1{120, 3360, 3975, 255};
inline constexpr const char* kLabel1Caption = "名称和简称长度 :50个字符或25个汉字。";
// Its box reaches past the bottom of the client area.
inline constexpr TwipsRect kLabel2{120, 3650, 3975, 255};
inline constexpr const char* kLabel2Caption = "手机位数长度   :11个字符。";
inline constexpr TwipsRect kCmdOk{4320, 3375, 1095, 375};
inline constexpr const char* kCmdOkCaption = "关闭(&E)";

// frmWait, the wait notice. lblMsg sizes itself to its text; its design size is the rectangle's.
inline constexpr TwipsSize kWaitClient{4680, 525};
inline constexpr TwipsRect kLblMsg{1320, 195, 1980, 180};
inline constexpr const char* kLblMsgCaption = "正在准备数据,请稍候...";

}  // namespace quorvane::ui::design
