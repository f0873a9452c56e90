// A payment system's JScript: creates Quorvane.Interface with new ActiveXObject and calls it.
// JScript passes every argument by value. Input comes from the environment (QV_LOGIN,
// QV_LOGIN_BAD_YEAR, QV_VOUCHER); it writes one line per answer, "NAME=VALUE", to the UTF-16 file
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
say("END");
out.Close();
