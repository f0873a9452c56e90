#include <quorvane/windows/errors.hpp>
#include <quorvane/windows/text.hpp>
#include <quorvane/windows/variant.hpp>

#include <climits>
#include <cstdint>
#include <cstring>

namespace quorvane::windows {
namespace {

constexpr const char* kSource = "Quorvane.Runtime";

[[noreturn]] void conversion_failed(HRESULT hr) {
  if (hr == DISP_E_OVERFLOW) throw Error(QV_E_OVERFLOW, kSource, "溢出：数值超出范围");
  if (hr == E_OUTOFMEMORY) throw Error(QV_E_OUT_OF_MEMORY, kSource, "内存不足");
  throw Error(QV_E_TYPE_MISMATCH, kSource, "类型不匹配：值不能转换为所需的类型");
}

void change_type(VARIANT& out, const VARIANT& in, VARTYPE type) {
  // The target is cleared by the call before it is written, so out must be an initialised VARIANT.
  // The source is not modified; the cast only satisfies the API's signature.
  HRESULT hr = VariantChangeType(&out, const_cast<VARIANT*>(&in), 0, type);
  if (FAILED(hr)) conversion_failed(hr);
}

Variant from_direct(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return Variant();
    case VT_BSTR:
      return Variant(narrow_text(v.bstrVal, SysStringLen(v.bstrVal)));
    case VT_BOOL:
      return Variant(v.boolVal != VARIANT_FALSE);
    case VT_I1:
      return Variant(static_cast<int64_t>(v.cVal));
    case VT_UI1:
      return Variant(static_cast<int64_t>(v.bVal));
    case VT_I2:
      return Variant(static_cast<int64_t>(v.iVal));
    case VT_UI2:
      return Variant(static_cast<int64_t>(v.uiVal));
    case VT_I4:
      return Variant(static_cast<int64_t>(v.lVal));
    case VT_UI4:
      return Variant(static_cast<int64_t>(v.ulVal));
    case VT_INT:
      return Variant(static_cast<int64_t>(v.intVal));
    case VT_UINT:
      return Variant(static_cast<int64_t>(v.uintVal));
    case VT_I8:
      return Variant(static_cast<int64_t>(v.llVal));
    case VT_UI8:
      if (v.ullVal > static_cast<ULONGLONG>(INT64_MAX)) conversion_failed(DISP_E_OVERFLOW);
      return Variant(static_cast<int64_t>(v.ullVal));
    default: {
      ComVariant text;
      change_type(text.get(), v, VT_BSTR);
      return Variant(text_of(text.get().bstrVal));
    }
  }
}

// Moves a converted value into the storage a by-reference argument points at.
void assign_through(VARIANT& reference, VARIANT& converted) {
  // The tag of converted selects the pointer to write through, so it must equal the reference's
  // type without VT_BYREF. store_by_reference ensures this by converting first.
  switch (converted.vt) {
    case VT_BSTR:
      // The caller's variable owns its old string, which would leak if merely overwritten; a null
      // BSTR is accepted here.
      SysFreeString(*reference.pbstrVal);
      *reference.pbstrVal = converted.bstrVal;
      converted.vt = VT_EMPTY;  // the BSTR now belongs to the caller
      return;
    case VT_BOOL:
      *reference.pboolVal = converted.boolVal;
      return;
    case VT_I1:
      *reference.pcVal = converted.cVal;
      return;
    case VT_UI1:
      *reference.pbVal = converted.bVal;
      return;
    case VT_I2:
      *reference.piVal = converted.iVal;
      return;
    case VT_UI2:
      *reference.puiVal = converted.uiVal;
      return;
    case VT_I4:
      *reference.plVal = converted.lVal;
      return;
    case VT_UI4:
      *reference.pulVal = converted.ulVal;
      return;
    case VT_INT:
      *reference.pintVal = converted.intVal;
      return;
    case VT_UINT:
      *reference.puintVal = converted.uintVal;
      return;
    case VT_I8:
      *reference.pllVal = converted.llVal;
      return;
    case VT_UI8:
      *reference.pullVal = converted.ullVal;
      return;
    case VT_R4:
      *reference.pfltVal = converted.fltVal;
      return;
    case VT_R8:
      *reference.pdblVal = converted.dblVal;
      return;
    case VT_CY:
      *reference.pcyVal = converted.cyVal;
      return;
    case VT_DATE:
      *reference.pdate = converted.date;
      return;
    // A conversion can succeed for a type not listed, such as VT_DECIMAL; it is refused here with
    // the caller's variable untouched.
    default:
      conversion_failed(DISP_E_TYPEMISMATCH);
  }
}

}  // namespace

void ComVariant::copy_from(const VARIANT& other) {
  // The old value is gone even when the copy then fails. A BSTR is duplicated by VariantCopy, so
  // the two VARIANTs own separate strings.
  VariantClear(&v_);
  HRESULT hr = VariantCopy(&v_, const_cast<VARIANT*>(&other));
  if (FAILED(hr)) conversion_failed(hr);
}

bool readable(const VARIANT& v) noexcept {
  if (!(v.vt & VT_BYREF)) return true;
  if (!v.byref) return false;
  if (v.vt != (VT_BYREF | VT_VARIANT)) return true;
  const VARIANT& target = *v.pvarVal;
  if (!(target.vt & VT_BYREF)) return true;
  return target.vt != (VT_BYREF | VT_VARIANT) && target.byref;
}

std::optional<UINT> unreadable_argument(const DISPPARAMS& params) noexcept {
  for (UINT i = params.cArgs; i-- > 0;)
    if (!readable(params.rgvarg[i])) return i;
  return std::nullopt;
}

Variant to_variant(const VARIANT& v) {
  if (!(v.vt & VT_BYREF)) return from_direct(v);
  if (!readable(v)) conversion_failed(DISP_E_TYPEMISMATCH);
  if (v.vt == (VT_BYREF | VT_VARIANT)) return to_variant(*v.pvarVal);  // one level, as checked
  ComVariant direct;
  HRESULT hr = VariantCopyInd(&direct.get(), const_cast<VARIANT*>(&v));
  if (FAILED(hr)) conversion_failed(hr);
  return from_direct(direct.get());
}

void set_variant(VARIANT& out, const Variant& value) {
  VariantClear(&out);
  switch (value.type()) {
    case QV_VT_TEXT:
      // The tag is set after the allocation: if Bstr throws, out is still the VT_EMPTY left by
      // VariantClear and not a VT_BSTR with no string behind it.
      out.bstrVal = Bstr(value.text_view()).release();
      out.vt = VT_BSTR;
      return;
    case QV_VT_BOOL:
      out.vt = VT_BOOL;
      out.boolVal = value.to_bool() ? VARIANT_TRUE : VARIANT_FALSE;
      return;
    case QV_VT_INT: {
      const int64_t i = value.raw()->integer;
      // 2147483647 goes out as VT_I4 and 2147483648 as VT_I8, so equal integers written here also
      // carry equal tags.
      if (i >= INT32_MIN && i <= INT32_MAX) {
        out.vt = VT_I4;
        out.lVal = static_cast<LONG>(i);
      } else {
        out.vt = VT_I8;
        out.llVal = i;
      }
      return;
    }
    default:
      return;  // VT_EMPTY
  }
}

void store_by_reference(VARIANT& reference, const Variant& value) {
  const VARTYPE type = reference.vt & ~VT_BYREF;
  // By-value arguments and null references have nowhere to store a result and are skipped
  // silently.
  if (!(reference.vt & VT_BYREF) || !reference.byref) return;
  if (type == VT_VARIANT) {
    set_variant(*reference.pvarVal, value);
    return;
  }
  // Conversion finishes before anything is written, so a failure leaves the caller's variable as
  // it was. The text "42" for a VT_BYREF | VT_I4 becomes a VT_BSTR, then a VT_I4 of 42, then is
  // written through plVal; 70000 for a VT_I2 ends as an overflow.
  ComVariant direct, converted;
  set_variant(direct.get(), value);
  change_type(converted.get(), direct.get(), type);
  assign_through(reference, converted.get());
}

bool same_value(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return true;
    case VT_BSTR: {
      // The stored length counts, not a terminator, so embedded NULs are compared too. A null BSTR
      // has length 0 and equals an empty one, and memcmp never sees the null pointer.
      const UINT size = SysStringByteLen(a.bstrVal);
      return size == SysStringByteLen(b.bstrVal) &&
             (size == 0 || std::memcmp(a.bstrVal, b.bstrVal, size) == 0);
    }
    case VT_BOOL:
      return a.boolVal == b.boolVal;
    case VT_I4:
      return a.lVal == b.lVal;
    case VT_I8:
      return a.llVal == b.llVal;
    default:
      // A failure code from VarCmp is not VARCMP_EQ either, so values it cannot compare count as
      // different.
      return VarCmp(const_cast<VARIANT*>(&a), const_cast<VARIANT*>(&b), LOCALE_USER_DEFAULT, 0) ==
             VARCMP_EQ;
  }
}

bool same_value(const Variant& a, const Variant& b) noexcept {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case QV_VT_TEXT:
      return a.text_view() == b.text_view();
    case QV_VT_BOOL:
      // Any nonzero value is true, so 1 and -1 compare equal.
      return (a.raw()->boolean != 0) == (b.raw()->boolean != 0);
    case QV_VT_INT:
      return a.raw()->integer == b.raw()->integer;
    default:
      return true;
  }
}

}  // namespace quorvane::windows
