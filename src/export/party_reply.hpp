// The party reply, written one row at a time: a row whose Name or Abbreviation is longer than 50
// bytes, or whose Handset is longer than 11, in code page 936, is left out and its message goes
// into sProblems; every other row becomes one <Records> element of <Doc><ReturnValue>.
//
// Thread-safety: a writer belongs to one thread at a time; it fills the module-wide sProblems,
// which the service lets one call at a time use.
#pragma once

#include "party_fields.hpp"
#include "xml_writer.hpp"

#include <quorvane/text.hpp>

#include <array>
#include <string>
#include <string_view>

namespace quorvane::party {

// A row's values in reply order; a NULL value is the empty text.
using Texts = std::array<std::string_view, kFieldCount>;

class ReplyWriter {
 public:
  // Starts the reply, and sProblems as one empty element.
  ReplyWriter();

  // Writes the row, or leaves it out with its message, which names the party by sPartyKind.
  void add(Texts texts);

  // The reply, or the empty text when no row was written; the writer is spent afterwards.
  Text finish();

 private:
  XmlTextWriter reply_;
  std::array<std::string, kFieldCount> repaired_;  // the storable forms of the measured fields
  bool appended_ = false;
};

}  // namespace quorvane::party
