// The party export: the queries of the six export methods, and RecordsToXml, which turns the rows
// of a query into the party reply and lists the rows it leaves out.
//
// Thread-safety: none of its own. sPartyKind and sProblems are module-wide; the service lets one
// call into the component run at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::party {

enum class Kind { Customer, Supplier };

// The abbreviation that stands for all parties. Compared exactly, case and blanks included.
inline constexpr std::string_view kAllParties = "qwz!(*)";

// A statement on the customer or vendor table and the values of its parameters.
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

namespace quorvane::modPub {

// The label of the latest export by abbreviation; empty until one has stored a label.
extern std::string sPartyKind;

// Runs the query on a new connection of the logged-in account (oLogin) and returns the party reply:
// <Doc><ReturnValue> holding one <Records> element per accepted row, in row order, or the empty
// text when no row was accepted. A row whose Name or Abbreviation is longer than 50 bytes, or whose
// Handset is longer than 11, in code page 936, is left out; its message goes into sProblems, which
// starts the call as one empty element and always ends with one. A NULL UniqueID gives an empty
// GUID element.
// Throws: Error when there is no logged-in object, or the login component or the database fails;
// sProblems then holds what was collected so far.
std::string RecordsToXml(const party::Query& query);

}  // namespace quorvane::modPub
