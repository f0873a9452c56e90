#!/usr/bin/env bash
# The operator's windows of the Windows build under Wine and Xvfb: windows_probe.exe opens the
# problem report and the wait notice and says what Win32 sees of them; this stage looks at them
# from the X side (titles, sizes, places, task-bar and window-manager hints), closes the report
# with the keyboard as an operator does (Esc, Alt+E, Alt+F4 for the close box) and checks that
# the probe's call returns. One line per case; a failed case lists what differed.
#
# Needs the environment of scripts/test-windows (WINEPREFIX, DISPLAY, QUORVANE_WIN_BUILD, ...).
# The prefix's windows are unmanaged (Managed=N): Wine maps them override-redirect, out of reach of
# any window manager or task bar. One case runs a copy of the probe, windows_probe_managed.exe,
# whose windows are managed, so that Wine writes the hints a window manager and a task bar read
# (without a window manager, closing each of its windows then takes Wine about two seconds). Some
# cases run that copy on a display of the stage's own with a window manager (openbox), where the
# report must take the keyboard focus by itself: they type their keys without focusing it first.
# The screen's dpi is set for one case. Both settings are put back at the end.
set -uo pipefail

for name in WINEPREFIX DISPLAY QUORVANE_WIN_BUILD QUORVANE_BUILD; do
  if [ -z "${!name:-}" ]; then
    echo "windows_test: $name is not set: run the stage through scripts/test-windows" >&2
    exit 2
  fi
done

probe="$QUORVANE_WIN_BUILD/bin/windows_probe.exe"
[ -f "$probe" ] || { echo "windows_test: $probe is missing: run scripts/build-windows" >&2; exit 2; }
linux_probe="$QUORVANE_BUILD/bin/ui_probe"
[ -x "$linux_probe" ] || { echo "windows_test: $linux_probe is missing: run scripts/build" >&2; exit 2; }
work=$(mktemp -d /tmp/quorvane-windows.XXXXXX)
managed_probe="$work/windows_probe_managed.exe"
cp "$probe" "$managed_probe"
# Seconds a window may take to open or the probe to return; the probe's own deadline is longer.
deadline=15
managed_key='HKCU\Software\Wine\AppDefaults\windows_probe_managed.exe\X11 Driver'
dpi_key='HKCU\Control Panel\Desktop'
started=()
wm_pids=()
failed_cases=0

reg_value() {  # the data of a registry value, or nothing
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v v="$2" '$1 == v { print $3 }'
}
old_dpi=$(reg_value "$dpi_key" LogPixels)

cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${wm_pids[@]}"; do kill "$pid" 2>/dev/null; done
  wine reg delete "$managed_key" /f >/dev/null 2>&1
  if [ -n "$old_dpi" ]; then
    wine reg add "$dpi_key" /v LogPixels /t REG_DWORD /d "$((old_dpi))" /f >/dev/null 2>&1
  else
    wine reg delete "$dpi_key" /v LogPixels /f >/dev/null 2>&1
  fi
  rm -rf "$work"
}
trap cleanup EXIT

wine reg add "$managed_key" /v Managed /d Y /f >/dev/null 2>&1
set_dpi() {
  wine reg add "$dpi_key" /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
}

# A display of the stage's own with openbox managing it, as an operator's desktop has a window
# manager: an Xvfb on the first free display from QUORVANE_TEST_DISPLAY (else one at random) that
# is this stage's (another run may take a number between the look and the start), and openbox
# once it has claimed the screen. Sets wm_display; both end with the stage.
start_wm_display() {
  local n candidates i xvfb wm
  if [ -n "${QUORVANE_TEST_DISPLAY:-}" ]; then
    candidates=$(seq "${QUORVANE_TEST_DISPLAY#:}" $((${QUORVANE_TEST_DISPLAY#:} + 99)))
  else
    candidates=$(shuf -i 100-400 -n 20)
  fi
  wm_display=""
  for n in $candidates; do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$work/wm-xvfb.log" 2>&1 &
    xvfb=$!
    wm_pids+=("$xvfb")
    for ((i = 0; i < 50; i++)); do
      kill -0 "$xvfb" 2>/dev/null || break
      if [ -e "/tmp/.X11-unix/X$n" ] && xprop -display ":$n" -root >/dev/null 2>&1; then
        wm_display=":$n"
        break 2
      fi
      sleep 0.1
    done
    kill "$xvfb" 2>/dev/null
  done
  [ -n "$wm_display" ] || return 1
  DISPLAY=$wm_display openbox >"$work/openbox.log" 2>&1 &
  wm=$!
  wm_pids+=("$wm")
  for ((i = 0; i < deadline * 10; i++)); do
    DISPLAY=$wm_display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    kill -0 "$wm" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
if ! start_wm_display; then
  echo "windows_test: no display with openbox could be started:" >&2
  cat "$work/wm-xvfb.log" "$work/openbox.log" >&2 2>/dev/null
  exit 1
fi

# start_probe CASE PROGRAM ARG...: runs PROGRAM (the probe or its managed copy) on probe_display
# in the background, as a child of this shell. Its output goes to files ($work/CASE.out, .err),
# never through a pipe: the wine server keeps the streams of whoever started it. A probe left
# running is ended at the end of the stage, or by its own timeout.
declare -A probe_pid
probe_display=$DISPLAY
start_probe() {
  local case=$1 program=$2
  shift 2
  timeout 60 env DISPLAY="$probe_display" wine "$program" "$@" >"$work/$case.out" 2>"$work/$case.err" &
  probe_pid[$case]=$!
  started+=($!)
}

# Waits, bounded, until the probe has written the line KEY=VALUE.
await_line() {
  local case=$1 line=$2 i
  for ((i = 0; i < deadline * 10; i++)); do
    grep -qxF -- "$line" "$work/$case.out" 2>/dev/null && return 0
    kill -0 "${probe_pid[$case]}" 2>/dev/null || break
    sleep 0.1
  done
  grep -qxF -- "$line" "$work/$case.out" 2>/dev/null
}

# Waits, bounded, for the probe to end: exit_status is its status, or "running" when it had to be
# ended. Not in a subshell: only this shell can wait for its child.
await_exit() {
  local pid=${probe_pid[$1]} i
  for ((i = 0; i < deadline * 10; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      exit_status=$?
      return
    fi
    sleep 0.1
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  exit_status=running
}

said() {  # what the probe said for KEY
  sed -n "s/^$2=//p" "$work/$1.out" | head -n 1
}

# A case's differences, gathered while it runs and printed on its one line.
differences=()
expect() {  # WHAT ACTUAL EXPECTED
  [ "$2" == "$3" ] || differences+=("$1 is '$2', expected '$3'")
}
expect_said() {  # CASE KEY EXPECTED
  expect "$2" "$(said "$1" "$2")" "$3"
}
expect_said_start() {  # CASE KEY START: what the system adds after it (an error's number) varies
  local value
  value=$(said "$1" "$2")
  [[ "$value" == "$3"* ]] || differences+=("$2 is '$value', expected '$3...'")
}
end_case() {
  local name=$1 difference
  if [ ${#differences[@]} -eq 0 ]; then
    echo "ok   $name"
  else
    echo "FAIL $name"
    for difference in "${differences[@]}"; do echo "       $difference"; done
    echo "       the probe said:"
    sed 's/^/       | /' "$work/$name.out" "$work/$name.err" 2>/dev/null | head -n 80
    failed_cases=$((failed_cases + 1))
  fi
  differences=()
}

# A box's text as the Linux build's ReportText gives it: the edit control's line ends (CR LF) as
# the carriage returns they were.
as_report_text() {
  printf '%s' "${1//\\r\\n/\\r}"
}

# The report the Linux build makes of the messages and the empty element (its presenter's text,
# CR written as \r), to compare the Windows build's with byte for byte.
linux_report() {
  "$linux_probe" present "$@" 2>/dev/null | sed -n 's/^presented //p'
}

screen_size=$(xwininfo -root | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')

# What the X side says of window ID: name, state, functions allowed, override-redirect, geometry.
x_name() { xprop -id "$1" -notype _NET_WM_NAME 2>/dev/null | sed -n 's/^_NET_WM_NAME = "\(.*\)"$/\1/p'; }
x_out_of_task_bar() {
  xprop -id "$1" -notype _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_SKIP_TASKBAR && return 0
  # A window no manager handles is in no task bar either.
  xwininfo -id "$1" 2>/dev/null | grep -q 'Override Redirect State: yes'
}
# The functions of _MOTIF_WM_HINTS: resize 0x2, minimise 0x8, maximise 0x10, close 0x20.
x_functions() {
  xprop -id "$1" -notype _MOTIF_WM_HINTS 2>/dev/null | sed -n 's/^_MOTIF_WM_HINTS = [^,]*, *\([^,]*\),.*/\1/p'
}
x_geometry() {
  xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 }
    /Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h "+" x "+" y }'
}
# The decorations of _MOTIF_WM_HINTS that a window manager draws: title 0x8.
x_decorations() {
  xprop -id "$1" -notype _MOTIF_WM_HINTS 2>/dev/null | sed -n 's/^_MOTIF_WM_HINTS = [^,]*, *[^,]*, *\([^,]*\),.*/\1/p'
}
# Whether geometry WxH+X+Y is centred on the screen, within a pixel.
centred() {
  local w h x y sw sh
  IFS='x+' read -r w h x y <<<"$1"
  IFS='x' read -r sw sh <<<"$screen_size"
  local dx=$((2 * x + w - sw)) dy=$((2 * y + h - sh))
  [ "${dx#-}" -le 2 ] && [ "${dy#-}" -le 2 ] && echo yes || echo "no ($1 on $screen_size)"
}

# The X-side checks of a report window, and what Win32 says of it, against the design at dpi.
check_report() {
  local case=$1 key=$2 dpi=$3 report_text=$4 lines=$5 managed=$6
  local xid
  xid=$(said "$case" "$key.xwindow")
  expect "$key's X window" "$([ -n "$xid" ] && [ "$xid" != 0 ] && echo found)" found
  expect "$key's _NET_WM_NAME" "$(x_name "$xid")" "提示"
  expect "$key out of the task bar" "$(x_out_of_task_bar "$xid" && echo yes)" yes
  local functions
  functions=$(x_functions "$xid")
  expect "$key's window-manager functions" \
    "$((functions & 0x2 ? 1 : 0))$((functions & 0x8 ? 1 : 0))$((functions & 0x10 ? 1 : 0))$((functions & 0x20 ? 1 : 0))" \
    "0001"  # no resize, minimise or maximise; close
  local frame
  frame=$(said "$case" "$key.frame")
  # Wine draws an unmanaged window's frame itself; a managed dialog's frame and caption are the
  # window manager's, around an X window of the client area.
  if [ "$managed" == unmanaged ]; then
    expect "$key's X geometry" "$(x_geometry "$xid")" "$frame"
  else
    expect "$key's X geometry" "$(x_geometry "$xid")" "$(said "$case" "$key.client.screen")"
    # An ordinary dialog's title bar, which a tool window's small caption, drawn by Wine, is not.
    local decorations
    decorations=$(x_decorations "$xid")
    expect "$key's title bar drawn by the window manager" "$((${decorations:-0} & 0x8 ? 1 : 0))" 1
    expect "$key's window type" "$(xprop -id "$xid" -notype _NET_WM_WINDOW_TYPE | sed 's/.* = //')" \
      _NET_WM_WINDOW_TYPE_DIALOG
  fi
  expect "$key centred" "$(centred "$frame")" yes

  expect_said "$case" "$key.dpi" "$dpi"
  expect_said "$case" "$key.title" "提示"
  local k places
  # Out of the task bar by an owner of its own that is never shown, with an ordinary caption.
  for k in minimizebox maximizebox sizable toolwindow owner.visible; do
    expect_said "$case" "$key.$k" 0
  done
  for k in caption sysmenu box.readonly owner; do expect_said "$case" "$key.$k" 1; done
  if [ "$dpi" == 96 ]; then
    places=(client=366x258 txtDisplay=6,9,352,208 Label1=8,224,265,17 Label2=8,243,265,17
      cmdOk=288,225,73,25)
  else
    places=(client=549x387 txtDisplay=9,14,528,312 Label1=12,336,398,26 Label2=12,365,398,26
      cmdOk=432,338,110,38)
  fi
  for k in "${places[@]}"; do expect_said "$case" "$key.${k%%=*}" "${k#*=}"; done
  expect_said "$case" "$key.Label1.text" "名称和简称长度 :50个字符或25个汉字。"
  expect_said "$case" "$key.Label2.text" "手机位数长度   :11个字符。"
  expect_said "$case" "$key.cmdOk.text" "关闭(&E)"
  expect "$key's box" "$(as_report_text "$(said "$case" "$key.box")")" "$report_text"
  expect_said "$case" "$key.box.lines" "$lines"
  expect_said "$case" "$key.font.points" 9
  expect_said "$case" "$key.font.missing" 0
  expect_said "$case" "$key.focus" cmdOk
}

# Gives the report the focus from the X side and types keys at it.
press() {
  local xid=$1 keys=$2
  timeout 10 xdotool windowfocus --sync "$xid" >/dev/null 2>&1
  timeout 10 xdotool key "$keys" >/dev/null 2>&1
}

# Waits, bounded, until the X focus is on window ID.
await_x_focus() {
  local i
  for ((i = 0; i < deadline * 10; i++)); do
    [ "$(xdotool getwindowfocus 2>/dev/null)" == "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# The names of the windows a task bar lists: those the window manager manages
# (_NET_CLIENT_LIST) that do not ask to be left out of it.
task_bar_entries() {
  local id
  for id in $(xprop -root -notype _NET_CLIENT_LIST | grep -o '0x[0-9a-f]*'); do
    xprop -id "$id" -notype _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_SKIP_TASKBAR && continue
    x_name "$id"
  done
}

# Report cases: a name, how the operator closes it, dpi, where it opens (unmanaged; managed, on
# the stage's display without a window manager; openbox, managed on the display with openbox,
# where the keys are typed without focusing the report first), the box's lines, and the messages.
# The list is the messages and the empty element, as the export leaves it, and the box must hold
# what the Linux build reports of it; "alone" is a list of the one message (the export never
# leaves one; the Linux probe has no way to make it), whose box holds it and a CR.
report_cases=(
  "messages|Escape|96|managed|4|客户“甲”的名称超过50个字符|供应商“乙”的手机号超过11位"
  "alone|alt+e|96|unmanaged|2|供应商“丙”的简称超长"
  "first-empty|alt+F4|96|unmanaged|4||m"
  "messages|alt+e|144|unmanaged|4|客户“甲”的名称超过50个字符|供应商“乙”的手机号超过11位"
  "messages|Escape|96|openbox|4|客户“甲”的名称超过50个字符|供应商“乙”的手机号超过11位"
  "alone|alt+e|96|openbox|2|供应商“丙”的简称超长"
)
stage_display=$DISPLAY
for row in "${report_cases[@]}"; do
  IFS='|' read -r -a fields <<<"$row"
  name=${fields[0]} keys=${fields[1]} dpi=${fields[2]} managed=${fields[3]} lines=${fields[4]}
  messages=("${fields[@]:5}")
  case="report-$name-$keys-$dpi-$managed"
  set_dpi "$dpi"
  program=$probe
  [ "$managed" != unmanaged ] && program=$managed_probe
  export DISPLAY=$stage_display
  [ "$managed" == openbox ] && export DISPLAY=$wm_display
  probe_display=$DISPLAY
  if [ "$name" == alone ]; then
    start_probe "$case" "$program" report-alone "${messages[0]}"
    report_text="${messages[0]}\r"
  else
    start_probe "$case" "$program" report "${messages[@]}"
    report_text=$(linux_report "${messages[@]}")
  fi
  if await_line "$case" report=ready; then
    check_report "$case" report "$dpi" "$report_text" "$lines" "$managed"
    xid=$(said "$case" report.xwindow)
    # What a window manager reads: the task bar's state is written on managed windows only.
    if [ "$managed" != unmanaged ]; then
      expect "_NET_WM_STATE" "$(xprop -id "$xid" -notype _NET_WM_STATE |
        grep -o _NET_WM_STATE_SKIP_TASKBAR)" _NET_WM_STATE_SKIP_TASKBAR
    fi
    expect_said "$case" report.probe-window.enabled 0  # the caller's own window, while it is open
    if [ "$managed" == openbox ]; then
      # The report takes the focus as it opens, and the keys reach it without a click; a task
      # bar lists the caller's window alone, neither the report nor its owner.
      expect "the X focus" "$(await_x_focus "$xid" && echo report || echo elsewhere)" report
      expect "the active window" "$(xprop -root -notype _NET_ACTIVE_WINDOW | grep -o '0x[0-9a-f]*')" \
        "$(printf '0x%x' "$xid")"
      expect "the task bar's entries" "$(task_bar_entries | tr '\n' ' ')" "windows_probe "
      timeout 10 xdotool key "$keys" >/dev/null 2>&1
    else
      press "$xid" "$keys"
    fi
  else
    differences+=("the report did not open within ${deadline}s")
  fi
  await_exit "$case"
  expect "the probe's exit after $keys" "$exit_status" 0
  expect_said "$case" returned 1
  expect_said "$case" probe-window.enabled 1
  end_case "$case"
done
export DISPLAY=$stage_display
probe_display=$DISPLAY
set_dpi 96

# Two exports in a row: each report a window of its own with only its own messages.
case=two-reports
start_probe "$case" "$probe" twice
for key in first second; do
  if await_line "$case" "$key=ready"; then
    expect "$key box" "$(as_report_text "$(said "$case" "$key.box")")" "$(linux_report "$key")"
    press "$(said "$case" "$key.xwindow")" Escape
  else
    differences+=("the $key report did not open within ${deadline}s")
  fi
done
await_exit "$case"
expect "the probe's exit" "$exit_status" 0
expect_said "$case" returned 1
end_case "$case"

# No window: a list of one empty element, a presenter of the host's, a window station that shows
# nothing (refused with the component's failure).
start_probe nothing-to-show "$probe" report
await_exit nothing-to-show
expect "the probe's exit" "$exit_status" 0
expect_said nothing-to-show returned 1
expect_said nothing-to-show report missing  # its watcher saw no report
end_case nothing-to-show

messages=("客户“甲”的名称超过50个字符" "供应商“乙”的手机号超过11位")
start_probe presenter "$probe" presenter "${messages[@]}"
await_exit presenter
expect "the probe's exit" "$exit_status" 0
expect_said presenter presented "$(linux_report "${messages[@]}")"
end_case presenter

start_probe hidden-station "$probe" station
await_exit hidden-station
expect "the probe's exit" "$exit_status" 1
expect_said hidden-station error \
  "-300|Quorvane.Window|窗口站“QuorvaneProbe”没有可供操作员查看的屏幕，问题报告无法显示，也无人能关闭它。请在操作员的桌面会话中运行，或由调用方以 qv_set_problem_presenter 接收问题报告。"
end_case hidden-station

# Without a display: the report and the notice fail with the component's failure, and the probe's
# call returns.
probe_display=""
start_probe no-display-report "$probe" report alone
await_exit no-display-report
expect "the probe's exit" "$exit_status" 1
expect_said_start no-display-report error "-300|Quorvane.Window|无法显示问题报告窗口（Windows 错误 "
end_case no-display-report

start_probe no-display-notice "$probe" wait "$(winepath -w "$work/no-display-notice.go" 2>/dev/null)"
await_exit no-display-notice
expect "the probe's exit" "$exit_status" 1
expect_said_start no-display-notice error "-300|Quorvane.Window|无法创建等待窗口（Windows 错误 "
end_case no-display-notice
probe_display=$DISPLAY

# The wait notice: shown twice it is one window; no title, not in the task bar, never focused,
# drawn again while the caller is busy; hidden, kept, and shown again.
case=wait-notice
go="$work/$case.go"
start_probe "$case" "$probe" wait "$(winepath -w "$go" 2>/dev/null)"
if await_line "$case" notice=ready; then
  xid=$(said "$case" notice.xwindow)
  expect "the notice's _NET_WM_NAME" "$(x_name "$xid")" ""
  expect "the notice out of the task bar" "$(x_out_of_task_bar "$xid" && echo yes)" yes
  frame=$(said "$case" notice.frame)
  expect "the notice's X geometry" "$(x_geometry "$xid")" "$frame"
  expect "the notice centred" "$(centred "$frame")" yes
  expect "the X focus" "$([ "$(xdotool getwindowfocus 2>/dev/null)" == "$xid" ] && echo notice || echo elsewhere)" elsewhere
  for k in visible-before=0 count=1 visible=1 client=312x35 caption=0 sysmenu=0 minimizebox=0 \
    maximizebox=0 owner=0 noactivate=1 thread=own font.points=9 font.missing=0; do
    expect_said "$case" "notice.${k%%=*}" "${k#*=}"
  done
  expect_said "$case" notice.lblMsg.text "正在准备数据,请稍候..."
  expect "lblMsg's corner" "$(said "$case" notice.lblMsg | cut -d, -f1,2)" 88,13
  # Drawn: its colour and its black text; covered: neither; uncovered while the caller sleeps:
  # drawn again.
  for k in shown shown-after-cover; do
    read -r colour _ black _ <<<"$(said "$case" "notice.$k")"
    expect "notice.$k drawn" "$([ "${colour:-0}" -gt 0 ] && [ "${black:-0}" -gt 0 ] && echo yes)" yes
  done
  read -r colour _ black _ <<<"$(said "$case" notice.shown-under-cover)"
  expect "the notice covered" "$colour $black" "0 0"
else
  differences+=("the notice was not shown within ${deadline}s")
fi
touch "$go"
await_exit "$case"
expect "the probe's exit" "$exit_status" 0
expect_said "$case" notice.after-hide "0 hidden"
expect_said "$case" notice.again "1 same 1"
end_case "$case"

if [ "$failed_cases" -gt 0 ]; then
  echo "windows_test: $failed_cases cases failed"
  exit 1
fi
echo "windows_test: all passed"
