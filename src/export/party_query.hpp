// The party queries of the six export methods: one statement on the customer or vendor table, the
// caller's text always a bound parameter.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::party {

enum class Kind { Customer, Supplier };

// The abbreviation that stands for all parties. Compared exactly, case and blanks included.
inline constexpr std::string_view kAllParties = "qwz!(*)";

// A statement and the values of its parameters.
struct Query {
  std::string statement;
  std::vector<std::string> params;
};

// The word problem messages name the kind of party with.
std::string_view Label(Kind kind);

// All parties when Abbreviation is kAllParties, else those whose abbreviation is exactly it.
Query ByAbbreviation(Kind kind, const std::string& Abbreviation);

// The parties whose UniqueID is exactly GUID.
Query ByGuid(Kind kind, const std::string& GUID);

}  // namespace quorvane::party
