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

    bool save(const std::string& path);
    bool load(const std::string& path);
};
