// RecordsToXml: the rows of a party query turned into the party reply, and the rows it leaves out
// listed for the operator.
//
// Thread-safety: none of its own. sPartyKind and sProblems are module-wide; the service lets one
// call into the component run at a time.
#pragma once

#include "party_query.hpp"

#include <quorvane/text.hpp>

#include <string>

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
Text RecordsToXml(const party::Query& query);

}  // namespace quorvane::modPub
