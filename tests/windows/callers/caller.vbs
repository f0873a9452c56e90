' A payment system's VBScript: creates Quorvane.Interface and calls it with variables, which
' VBScript passes by reference. Its input comes from the environment (QV_LOGIN, QV_LOGIN_BAD_YEAR,
' QV_LOGIN_NO_DATABASE, QV_LOGIN_WRONG_PASSWORD, QV_VOUCHER); it writes one line per answer, "NAME=VALUE", to the UTF-16
' file QV_OUTPUT names, and ends with a sentinel, as a script error would end it silently. A file,
' not WScript.Echo: the script host's console output holds only the ANSI code page's characters.
Option Explicit
Dim env, out, o, login, badYear, noDatabase, wrongPassword, voucher, original, r, unset
Set env = WScript.CreateObject("WScript.Shell").Environment("PROCESS")
Set out = WScript.CreateObject("Scripting.FileSystemObject").CreateTextFile(env("QV_OUTPUT"), True, True)
login = env("QV_LOGIN")
badYear = env("QV_LOGIN_BAD_YEAR")
noDatabase = env("QV_LOGIN_NO_DATABASE")
wrongPassword = env("QV_LOGIN_WRONG_PASSWORD")
voucher = env("QV_VOUCHER")

Set o = WScript.CreateObject("Quorvane.Interface")

original = login
r = o.LogOff(login)
Say "LogOff=" & r
Say "login unchanged=" & YesNo(login = original)

r = o.LogOff((login))
Say "LogOff by value=" & r

r = o.GetCustomerByGUID(login, "c3b1f6a0-0001-4d2e-9a61-000000000001")
Say "GetCustomerByGUID literal=" & r

Report "Year", badYear
Report "database", noDatabase

original = voucher
r = o.GeneratePayMentOrder(login, voucher, True)
Say "GeneratePayMentOrder=" & r
Say "voucher=" & voucher
Say "voucher changed=" & YesNo(voucher <> original)

' An uninitialised variable as the Boolean reads as false: the call goes on to the login.
r = o.GeneratePayMentOrder(wrongPassword, voucher, unset)
Say "Empty flag=" & r

' The platform's "wrong number of arguments" (450), too few and too many. VBScript has no named
' arguments and no omitted ones: the C++ client passes those.
On Error Resume Next
r = o.GetCustomer(login)
Say "too few arguments=" & Err.Number
Err.Clear
r = o.LogOff(login, login)
Say "too many arguments=" & Err.Number
Err.Clear
On Error GoTo 0

Say "END"
out.Close

' A call that fails: the error's number, source and description as the script sees them.
Sub Report(name, data)
  On Error Resume Next
  Dim answer
  answer = o.LogOff(data)
  Say "error " & name & "=" & Err.Number & "|" & Err.Source & "|" & Err.Description
  Err.Clear
  On Error GoTo 0
End Sub

' A truth value as text that does not depend on the locale (VBScript writes True in its language).
Function YesNo(truth)
  If truth Then YesNo = "yes" Else YesNo = "no"
End Function

Sub Say(line)
  out.Write line & vbCrLf
End Sub
