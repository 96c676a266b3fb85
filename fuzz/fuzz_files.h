// What the fuzz targets share: their folder, whole files written and read, a failure that
// libFuzzer reports, and a sink that keeps the store's messages to itself.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "kestrovania/database.h"
#include "kestrovania/database_io.h"

namespace fuzz {

// The folder of this run's files, made once.
const std::string& folder();
std::string inFolder(const char* name);

[[noreturn]] void fail(const char* what);

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);

// The file save must write, built here independently of the store's writer.
std::string encode(const Database& db);

bool sameStore(const Database& a, const Database& b);

class Quiet : public DatabaseIo::MessageSink {
  public:
    void line(DatabaseIo::Message, const char*) override {}
    void format(DatabaseIo::Message, const char*, std::va_list) override {}
};

// db saved to path, which must then hold exactly the format's bytes of it.
void saveOrFail(Database& db, const std::string& path);

}  // namespace fuzz
