// A payment system's JScript: creates Quorvane.Interface with new ActiveXObject and calls it.
// JScript passes every argument by value. Input comes from the environment (QV_LOGIN,
// QV_LOGIN_BAD_YEAR, QV_VOUCHER); it echoes one line per answer, "NAME=VALUE", and ends with a
// sentinel, as a script error would end it silently.
var env = WScript.CreateObject("WScript.Shell").Environment("PROCESS");
var login = env("QV_LOGIN");
var voucher = env("QV_VOUCHER");
var o = new ActiveXObject("Quorvane.Interface");

WScript.Echo("LogOff=" + o.LogOff(login));
WScript.Echo("GetSupplierByGUID=" + o.GetSupplierByGUID(login, "f1a2b3c4-0002-4e5f-8a9b-000000000002"));
try {
  o.LogOff(env("QV_LOGIN_BAD_YEAR"));
  WScript.Echo("error Year=none");
} catch (e) {
  // The code is the low word of the failure's number when it fits one.
  WScript.Echo("error Year=" + (e.number & 0xFFFF) + "|" + e.description);
}
var original = voucher;
WScript.Echo("GeneratePayMentOrder=" + o.GeneratePayMentOrder(login, voucher, true));
WScript.Echo("voucher unchanged=" + (voucher == original));
WScript.Echo("END");
