// The fuzzer's second mode: an input that ends in a journal's trailer is a store file whose
// journal a killed save committed. Its checksum is sealed again first, so that hostile pieces
// (their offsets, lengths, order and count) reach the reader that judges them, the loads that read
// them over the front, dbtool's copy of them and the finishing of them by a load and by a save.
#pragma once

#include <string>

namespace fuzz {

// Seals the checksum of the trailer `file` ends in, "KESTJNL3" or "KESTJNL2"; false where it ends
// in no such trailer.
bool resealTrailer(std::string& file);

// Checks every reader of the journal that `file`, written at `path`, ends in against the store
// the format says it holds; the file is left finished.
void checkJournal(const std::string& path, const std::string& file);

}  // namespace fuzz
