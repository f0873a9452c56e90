// The eleven fields of a party record, shared by the party query and RecordsToXml.
#pragma once

#include <array>
#include <cstddef>

namespace quorvane::party {

// In reply order.
enum Field : size_t {
  kCode,
  kName,
  kAbbreviation,
  kBank,
  kAccount,
  kAddress,
  kPhone,
  kFax,
  kHandset,
  kEmail,
  kGuid,
  kFieldCount
};

struct FieldSource {
  const char* element;  // in the reply
  const char* alias;    // in the row set
  const char* column;   // after "cCus" or "cVen"; nullptr for UniqueID, which is not replaced
};

inline constexpr std::array<FieldSource, kFieldCount> kFields = {{
    {"Code", "Code", "Code"},
    {"Name", "Name", "Name"},
    {"Abbreviation", "Abbreviation", "AbbName"},
    {"Bank", "Bank", "Bank"},
    {"Account", "Account", "Account"},
    {"Address", "Address", "Address"},
    {"Phone", "Phone", "Phone"},
    {"Fax", "Fax", "Fax"},
    {"Handset", "Handset", "Hand"},
    {"Email", "Email", "Email"},
    {"GUID", "UniqueID", nullptr},
}};

}  // namespace quorvane::party
