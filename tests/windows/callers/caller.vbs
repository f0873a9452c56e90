' A payment system's VBScript: creates Quorvane.Interface and calls it with variables, which
' VBScript passes by reference. Its input comes from the environment (QV_LOGIN, QV_LOGIN_BAD_YEAR,
' QV_LOGIN_NO_DATABASE, QV_VOUCHER); it echoes one line per answer, "NAME=VALUE", and ends with a
' sentinel, as a script error would end it silently.
Option Explicit
Dim env, o, login, badYear, noDatabase, voucher, original, r
Set env = WScript.CreateObject("WScript.Shell").Environment("PROCESS")
login = env("QV_LOGIN")
badYear = env("QV_LOGIN_BAD_YEAR")
noDatabase = env("QV_LOGIN_NO_DATABASE")
voucher = env("QV_VOUCHER")

Set o = WScript.CreateObject("Quorvane.Interface")

original = login
r = o.LogOff(login)
WScript.Echo "LogOff=" & r
WScript.Echo "login unchanged=" & (login = original)

r = o.LogOff((login))
WScript.Echo "LogOff by value=" & r

r = o.GetCustomerByGUID(login, "c3b1f6a0-0001-4d2e-9a61-000000000001")
WScript.Echo "GetCustomerByGUID literal=" & r

Report "Year", badYear
Report "database", noDatabase

original = voucher
r = o.GeneratePayMentOrder(login, voucher, True)
WScript.Echo "GeneratePayMentOrder=" & r
WScript.Echo "voucher=" & voucher
WScript.Echo "voucher changed=" & (voucher <> original)

WScript.Echo "END"

' A call that fails: the error's number, source and description as the script sees them.
Sub Report(name, data)
  On Error Resume Next
  Dim answer
  answer = o.LogOff(data)
  WScript.Echo "error " & name & "=" & Err.Number & "|" & Err.Source & "|" & Err.Description
  Err.Clear
  On Error GoTo 0
End Sub
