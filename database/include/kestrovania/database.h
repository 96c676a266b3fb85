// A store of named text and numeric variables, saved to its own binary file. The file's format
// and every message are described in store-format.md, installed as
// share/doc/libkestrovania-database-dev/store-format.md under the install prefix
// (/usr/share/doc/libkestrovania-database-dev/store-format.md from the package).
#pragma once

#if __cplusplus < 201402L
#error "kestrovania/database.h needs C++14 or later: compile with -std=c++14 (or newer)"
#endif

#include <cstdint>
#include <map>
#include <string>

class Database {
  public:
    std::string path;
    std::map<std::string, std::string> strVars;
    std::map<std::string, std::int32_t> valVars;

    // Empties both kinds of variable; path stays.
    void clear();
    // Sets the variable key to the value, adding it or replacing the one there. An empty key is
    // ignored (the file has no room for one). Text and numeric variables are kept apart: one key
    // may name one of each.
    void setStr(const std::string& key, const std::string& text);
    void setVal(const std::string& key, std::int32_t value);
    // The variable's value; a key that is not there gives "" (getStr) or 0 (getVal), the same as
    // a variable set to that, and adds nothing. Use strVars.count(key) to tell the two apart.
    std::string getStr(const std::string& key) const;
    std::int32_t getVal(const std::string& key) const;

    // Save writes every variable to the file at path; load empties the store and reads it back.
    // Both print their messages on standard output (database_io.h has them with a sink of the
    // caller's, and failures with their reason). A path shorter than 2 bytes is refused: false,
    // nothing printed, and neither the variables nor `path` change. Otherwise `path` is set to the
    // given one, whatever follows. Save is safe against a crash at any moment: after it, a load
    // gives the old store or the new one, never a mix. Save gives false when the file cannot be
    // opened, locked or written (the old file stays as it was). Load gives false for a missing or
    // unreadable file (the store is then empty) and for a damaged one (it then holds what was
    // read before the damage); each failure prints its FAIL: line. A save that cannot obtain
    // memory lets std::bad_alloc through to its caller, printing nothing, the old file as it was.
    bool save(const std::string& path);
    bool load(const std::string& path);
};
