// The names a save gives the files it keeps beside a store: the replacement being written and the
// backup of the old bytes during a write in place. One name of each per store, so that a killed
// save leaves at most one of each, which the next save of that store finds again; each ends in a
// marker no user would choose, so that a save never takes a user's own file for its leftover.
#pragma once

#include <string>

namespace DatabaseFile {

// ".BASE.kestrovania-new"
std::string replacementName(const std::string& base);
// ".BASE.kestrovania-old"
std::string backupName(const std::string& base);

}  // namespace DatabaseFile
