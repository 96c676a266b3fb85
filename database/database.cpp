/*
 * Keeps text and numeric variables in two separate maps keyed by name; setters skip empty keys and
 * replace existing values, getters give "" or 0 for absent keys.
 */
#include "kestrovania/database.h"

void Database::clear() {
    strVars.clear();
    valVars.clear();
}

void Database::setStr(const std::string& key, const std::string& text) {
    if (!key.empty())
        strVars.insert_or_assign(key, text);
}

void Database::setVal(const std::string& key, std::int32_t value) {
    if (!key.empty())
        valVars.insert_or_assign(key, value);
}

std::string Database::getStr(const std::string& key) const {
    // find, not operator[], so a lookup of a missing key adds nothing to the map.
    const auto found = strVars.find(key);
    return found == strVars.end() ? std::string() : found->second;
}

std::int32_t Database::getVal(const std::string& key) const {
    const auto found = valVars.find(key);
    return found == valVars.end() ? 0 : found->second;
}
