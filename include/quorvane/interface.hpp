// C++ view of Quorvane.Interface through its method table.
#pragma once

#include <quorvane/interface.h>
#include <quorvane/client.hpp>

#include <string>

namespace quorvane {

// Lets C++ callers use the component with std::string and bool while the calls go through its C
// method table. The constructor creates the object and keeps the reference obtained for that
// table; a public method picks its table entry and hands it to the call overload matching the
// entry's signature. That overload copies the arguments into runtime-owned texts, makes the call
// inside answer, and then copies the texts back. A failed call throws Error before the copying
// back, so the caller's arguments keep their old values.
class InterfaceClient {
 public:
  // Creates a new Quorvane.Interface object through the registry.
  InterfaceClient() : object_(CreateObject(QV_PROGID_INTERFACE).query(QV_IID_INTERFACE)) {}

  // Each method takes its arguments by reference, as the component's table does, and writes back
  // what the call left in them: a product facade may fill in the voucher document. The overloads
  // that take const strings (and literals) and a Boolean by value pass copies.
  std::string GetCustomers(std::string& LoginXML) { return call(table()->GetCustomers, LoginXML); }
  std::string GetCustomers(const std::string& LoginXML) {
    // local_copy returns a non-const lvalue, so this resolves to the overload above; passing
    // LoginXML itself would pick this const overload again and recurse without end.
    return GetCustomers(local_copy(LoginXML));
  }
  std::string GetSuppliers(std::string& LoginXML) { return call(table()->GetSuppliers, LoginXML); }
  std::string GetSuppliers(const std::string& LoginXML) {
    return GetSuppliers(local_copy(LoginXML));
  }
  std::string GetCustomer(std::string& LoginXML, std::string& Abbreviation) {
    return call(table()->GetCustomer, LoginXML, Abbreviation);
  }
  std::string GetCustomer(const std::string& LoginXML, const std::string& Abbreviation) {
    return GetCustomer(local_copy(LoginXML), local_copy(Abbreviation));
  }
  std::string GetSupplier(std::string& LoginXML, std::string& Abbreviation) {
    return call(table()->GetSupplier, LoginXML, Abbreviation);
  }
  std::string GetSupplier(const std::string& LoginXML, const std::string& Abbreviation) {
    return GetSupplier(local_copy(LoginXML), local_copy(Abbreviation));
  }
  std::string GetCustomerByGUID(std::string& LoginXML, std::string& GUID) {
    return call(table()->GetCustomerByGUID, LoginXML, GUID);
  }
  std::string GetCustomerByGUID(const std::string& LoginXML, const std::string& GUID) {
    return GetCustomerByGUID(local_copy(LoginXML), local_copy(GUID));
  }
  std::string GetSupplierByGUID(std::string& LoginXML, std::string& GUID) {
    return call(table()->GetSupplierByGUID, LoginXML, GUID);
  }
  std::string GetSupplierByGUID(const std::string& LoginXML, const std::string& GUID) {
    return GetSupplierByGUID(local_copy(LoginXML), local_copy(GUID));
  }
  std::string SetVouchPayState(std::string& LoginXML, std::string& VouchPayStateXML) {
    return call(table()->SetVouchPayState, LoginXML, VouchPayStateXML);
  }
  std::string SetVouchPayState(const std::string& LoginXML, const std::string& VouchPayStateXML) {
    return SetVouchPayState(local_copy(LoginXML), local_copy(VouchPayStateXML));
  }
  std::string GeneratePayMentOrder(std::string& LoginXML, std::string& PayMentOrderXML,
                                   bool& IsCustumer) {
    return call(table()->GeneratePayMentOrder, LoginXML, PayMentOrderXML, IsCustumer);
  }
  // The document is still written back.
  std::string GeneratePayMentOrder(const std::string& LoginXML, std::string& PayMentOrderXML,
                                   bool IsCustumer) {
    // IsCustumer is this call's own parameter, so it can bind to bool&, and whatever the component
    // writes into the flag is dropped on return.
    return GeneratePayMentOrder(local_copy(LoginXML), PayMentOrderXML, IsCustumer);
  }
  std::string GeneratePayMentOrder(const std::string& LoginXML, const std::string& PayMentOrderXML,
                                   bool IsCustumer) {
    return GeneratePayMentOrder(local_copy(LoginXML), local_copy(PayMentOrderXML), IsCustumer);
  }
  std::string GenerateReceiptVoucher(std::string& LoginXML, std::string& ReceiptVoucherXML,
                                     bool& IsVendor) {
    return call(table()->GenerateReceiptVoucher, LoginXML, ReceiptVoucherXML, IsVendor);
  }
  // The document is still written back.
  std::string GenerateReceiptVoucher(const std::string& LoginXML, std::string& ReceiptVoucherXML,
                                     bool IsVendor) {
    return GenerateReceiptVoucher(local_copy(LoginXML), ReceiptVoucherXML, IsVendor);
  }
  std::string GenerateReceiptVoucher(const std::string& LoginXML,
                                     const std::string& ReceiptVoucherXML, bool IsVendor) {
    return GenerateReceiptVoucher(local_copy(LoginXML), local_copy(ReceiptVoucherXML), IsVendor);
  }
  std::string LogOff(std::string& LoginXML) { return call(table()->LogOff, LoginXML); }
  std::string LogOff(const std::string& LoginXML) { return LogOff(local_copy(LoginXML)); }

  // The reference is valid only while this client lives; copy the Object to hold a counted
  // reference of its own.
  const Object& object() const noexcept { return object_; }

 private:
  const qv_interface_vtbl* table() const {
    // The cast holds because qv_interface_vtbl begins with qv_object_vtbl and object_ came from a
    // query for QV_IID_INTERFACE. object_ must not be null here; a moved-from client has none.
    return reinterpret_cast<const qv_interface_vtbl*>(object_.get()->vtbl);
  }

  // A modifiable copy, for the overloads whose caller keeps its own argument unchanged.
  template <class T>
  static T& local_copy(const T& value, T&& storage = T()) {
    // storage is a temporary made by the default argument and lives until the caller's full
    // expression ends: long enough for the nested call, too short to keep the reference.
    storage = value;
    return storage;
  }

  // A text argument passed by reference: the method may replace it.
  class Text {
   public:
    explicit Text(const std::string& s) {
      // The explicit size carries embedded NUL bytes across.
      if (qv_text_set(&t_, s.data(), s.size()) != QV_OK)
        throw Error(QV_E_OUT_OF_MEMORY, "Quorvane.Runtime", "内存不足");
    }
    ~Text() { qv_text_clear(&t_); }
    // A copy would share data, and both destructors would then free it.
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    qv_text* get() noexcept { return &t_; }
    std::string str() const { return t_.data ? std::string(t_.data, t_.size) : std::string(); }

   private:
    qv_text t_{};
  };

  // Runs f(result, error) and returns the result text, or throws the failure.
  template <class F>
  static std::string answer(F&& f) {
    Text result("");
    // The method table requires result to be empty on entry, so the text set by the constructor is
    // freed first.
    qv_text_clear(result.get());
    qv_error error{};
    // Only a negative status throws: QV_FAILED (-1) does, while QV_S_FALSE (1) passes and the text
    // is returned.
    check(f(result.get(), &error), error);
    return result.str();
  }

  std::string call(qv_text_method method, std::string& LoginXML) const {
    Text login(LoginXML);
    std::string text =
        answer([&](qv_text* r, qv_error* e) { return method(object_.get(), login.get(), r, e); });
    LoginXML = login.str();
    return text;
  }
  std::string call(qv_text2_method method, std::string& LoginXML, std::string& arg) const {
    Text login(LoginXML), second(arg);
    std::string text = answer([&](qv_text* r, qv_error* e) {
      return method(object_.get(), login.get(), second.get(), r, e);
    });
    LoginXML = login.str();
    // When one string is passed for both arguments, this second assignment decides what it ends up
    // holding.
    arg = second.str();
    return text;
  }
  std::string call(qv_document_flag_method method, std::string& LoginXML, std::string& document,
                   bool& flag) const {
    Text login(LoginXML), doc(document);
    // The table takes an int32_t, so the flag travels in a local one; any non-zero value left
    // there reads back as true, so -1 gives true and 0 gives false.
    int32_t b = flag ? 1 : 0;
    std::string text = answer([&](qv_text* r, qv_error* e) {
      return method(object_.get(), login.get(), doc.get(), &b, r, e);
    });
    LoginXML = login.str();
    document = doc.str();
    flag = b != 0;
    return text;
  }

  Object object_;
};

}  // namespace quorvane
