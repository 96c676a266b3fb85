// The damaged and clean store files of the check table, byte for byte, with what check reports
// for each; other tests run the same files through dump and load.
#pragma once

#include <ostream>
#include <string>
#include <vector>

struct CheckCase {
    const char* name;
    std::string file;
    std::string report;  // standard output, up to the summary line
};

inline void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<CheckCase>& checkCases();
