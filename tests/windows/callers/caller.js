// A payment system's JScript: creates Quorvane.Interface with new ActiveXObject and calls it.
// JScript passes every argument by value. Input comes from the environment (QV_LOGIN,
// QV_LOGIN_BAD_YEAR, QV_LOGIN_WRONG_PASSWORD, QV_VOUCHER); it writes one line per answer, "NAME=VALUE", to the UTF-16 file
// QV_OUTPUT names, and ends with a sentinel, as a script error would end it silently.
var env = WScript.CreateObject("WScript.Shell").Environment("PROCESS");
var out = new ActiveXObject("Scripting.FileSystemObject").CreateTextFile(env("QV_OUTPUT"), true, true);
function say(line) {
  out.Write(line + "\r\n");
}
var login = env("QV_LOGIN");
var voucher = env("QV_VOUCHER");
var o = new ActiveXObject("Quorvane.Interface");

say("LogOff=" + o.LogOff(login));
say("GetSupplierByGUID=" + o.GetSupplierByGUID(login, "f1a2b3c4-0002-4e5f-8a9b-000000000002"));
try {
  o.LogOff(env("QV_LOGIN_BAD_YEAR"));
  say("error Year=none");
} catch (e) {
  // The code is the low word of the failure's number when it fits one.
  say("error Year=" + (e.number & 0xFFFF) + "|" + e.description);
}
var original = voucher;
say("GeneratePayMentOrder=" + o.GeneratePayMentOrder(login, voucher, true));
say("voucher unchanged=" + (voucher == original ? "yes" : "no"));

// An undefined variable as the Boolean is Empty and reads as false: the call goes on to the login.
var unset;
say("Empty flag=" + o.GeneratePayMentOrder(env("QV_LOGIN_WRONG_PASSWORD"), voucher, unset));

// The platform's dispatch failures. A script engine shows one as the HRESULT itself or as its own
// error number in the control facility: DISP_E_BADPARAMCOUNT as 0x8002000E or 450 (0x800A01C2),
// DISP_E_TYPEMISMATCH as 0x80020005 or 13 (0x800A000D).
function failure(call, hresult, number) {
  try {
    call();
    return "none";
  } catch (e) {
    return e.number == hresult || e.number == (0x800A0000 | number) ? "yes" : String(e.number);
  }
}
say("too few arguments=" + failure(function () { o.LogOff(); }, 0x8002000E | 0, 450));
say("too many arguments=" + failure(function () { o.GetCustomer(login, "x", "y"); }, 0x8002000E | 0, 450));
say("Null flag=" + failure(function () { o.GeneratePayMentOrder(login, voucher, null); }, 0x80020005 | 0, 13));
say("END");
out.Close();
