// A store of named text and numeric variables, saved to its own binary file.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class Database {
  public:
    std::string path;
    std::map<std::string, std::string> strVars;
    std::map<std::string, std::int32_t> valVars;

    void clear();
    void setStr(const std::string& key, const std::string& text);
    void setVal(const std::string& key, std::int32_t value);
    std::string getStr(const std::string& key) const;
    std::int32_t getVal(const std::string& key) const;

    // Save writes every variable to the file at path; load empties the store and reads it back.
    // Both print their messages on standard output (database_io.h has them with a sink of the
    // caller's, and failures with their reason). A path shorter than 2 bytes is refused: false,
    // nothing printed, and neither the variables nor `path` change. Otherwise `path` is set to the
    // given one, whatever follows. Save is safe against a crash at any moment: after it, a load
    // gives the old store or the new one, never a mix.
    bool save(const std::string& path);
    bool load(const std::string& path);
};
