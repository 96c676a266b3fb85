#include "kestrovania/database.h"

void Database::clear() {
    strVars.clear();
    valVars.clear();
}

void Database::setStr(const std::string& key, const std::string& text) {
    if (key.empty())
        return;
    const auto found = strVars.lower_bound(key);
    if (found != strVars.end() && found->first == key) {
        found->second = text;
    } else {
        strVars.emplace_hint(found, key, text);
    }
}

void Database::setVal(const std::string& key, std::int32_t value) {
    if (key.empty())
        return;
    const auto found = valVars.lower_bound(key);
    if (found != valVars.end() && found->first == key) {
        found->second = value;
    } else {
        valVars.emplace_hint(found, key, value);
    }
}

std::string Database::getStr(const std::string& key) const {
    const auto found = strVars.find(key);
    return found == strVars.end() ? std::string() : found->second;
}

std::int32_t Database::getVal(const std::string& key) const {
    const auto found = valVars.find(key);
    return found == valVars.end() ? 0 : found->second;
}
