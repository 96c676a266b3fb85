#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "database/coding.h"
#include "database/database.h"
#include "database/file_stream.h"
#include "database/load_open.h"
#include "database/reader.h"

using DatabaseFile::Stream;

namespace {

const char kLoadOpenFail[] = "FAIL: Database.load: Nie udalo sie otworzyc pliku \"%s\"\n";
const char kLoadTextCount[] = "INFO: Database.load: Ilosc zmiennych tekstowych: %u\n";
const char kLoadValCount[] = "INFO: Database.load: Ilosc zmiennych liczbowych: %u\n";
const char kLoadZeroKeyStr[] = "FAIL: Database.load: Zerowa dlugosc klucza (str)";
const char kLoadZeroTextStr[] = "FAIL: Database.load: Zerowa dlugosc klucza (str) - %u\n";
const char kLoadZeroKeyVal[] = "FAIL: Database.load: Zerowa dlugosc klucza (val) - %u\n";
const char kLoadNoMemStr[] = "FAIL: Database.load: Nie udalo sie zajac pamieci na klucz (str)";
const char kLoadNoMemVal[] = "FAIL: Database.load: Nie udalo sie zajac pamieci na klucz (val)";
const char kLoadShortStr[] = "FAIL: Database.load: Nieoczekiwany koniec pliku (str)";
const char kLoadShortVal[] = "FAIL: Database.load: Nieoczekiwany koniec pliku (val)";

// Database::setStr and Database::setVal for keys and values load has built and no longer needs:
// the same rule (the empty key ignored, a present key's value replaced), with the strings moved
// in rather than copied, and the end of the map as the hint, so that a key beyond the last one
// (a file in ascending order, as save writes it) is appended without a search. A key that is
// already there keeps its node, and only the value moves in.
template <typename Map, typename Value>
void storeLoaded(Map& map, std::string&& key, Value&& value) {
    if (key.empty())
        return;
    const std::size_t before = map.size();
    const auto entry = map.try_emplace(map.end(), std::move(key), std::forward<Value>(value));
    if (map.size() == before)
        entry->second = std::forward<Value>(value);
}

unsigned low32(std::uint64_t position) {
    return static_cast<unsigned>(position & 0xFFFFFFFFu);
}

}  // namespace

bool Database::load(const std::string& givenPath) {
    if (givenPath.size() < 2)
        return false;
    path = givenPath;
    clear();
    if (DatabaseFile::namesNoFile(givenPath)) {
        std::printf(kLoadOpenFail, givenPath.c_str());
        return false;
    }

    DatabaseFile::LoadSource source;
    if (!DatabaseFile::openForLoad(givenPath, source)) {
        std::printf(kLoadOpenFail, givenPath.c_str());
        return false;
    }
    // The stream reads the descriptor after the lock's own; closing it leaves the lock held.
    struct stat status {};
    const bool statusKnown = ::fstat(source.in.get(), &status) == 0;
    Stream in(::fdopen(source.in.get(), "rb"));
    if (!in) {
        std::printf(kLoadOpenFail, givenPath.c_str());
        return false;
    }
    source.in.release();
    const bool sized = statusKnown && S_ISREG(status.st_mode) && status.st_size > 0;
    DatabaseFile::Reader reader(in.get(), sized,
                                sized ? static_cast<std::uint64_t>(status.st_size) : 0);

    std::uint32_t count = 0;
    reader.readCount(count);
    std::printf(kLoadTextCount, count);

    if (count != 0 && !reader.failed()) {
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t keyLength = 0;
            if (!reader.read32(keyLength)) {
                std::puts(kLoadShortStr);
                return false;
            }
            if (keyLength == 0) {
                std::puts(kLoadZeroKeyStr);
                return false;
            }
            try {
                std::string key;
                std::uint32_t textLength = 0;
                if (!reader.readField(keyLength, key) || !reader.read32(textLength)) {
                    std::puts(kLoadShortStr);
                    return false;
                }
                if (textLength == 0) {
                    std::printf(kLoadZeroTextStr, low32(reader.position()));
                    continue;
                }
                std::string text;
                if (!reader.readField(textLength, text)) {
                    std::puts(kLoadShortStr);
                    return false;
                }
                storeLoaded(strVars, std::move(key), std::move(text));
            } catch (const std::bad_alloc&) {
                std::puts(kLoadNoMemStr);
                return false;
            } catch (const std::length_error&) {
                std::puts(kLoadNoMemStr);
                return false;
            }
        }
    }

    reader.readCount(count);
    std::printf(kLoadValCount, count);
    if (count == 0 || reader.failed())
        return true;

    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t keyLength = 0;
        if (!reader.read32(keyLength)) {
            std::puts(kLoadShortVal);
            return false;
        }
        if (keyLength == 0) {
            std::printf(kLoadZeroKeyVal, low32(reader.position()));
            continue;
        }
        std::string key;
        bool complete = false;
        try {
            complete = reader.readField(keyLength, key);
        } catch (const std::bad_alloc&) {
            std::puts(kLoadNoMemVal);
            return false;
        } catch (const std::length_error&) {
            std::puts(kLoadNoMemVal);
            return false;
        }
        std::uint32_t bits = 0;
        if (!complete || !reader.read32(bits)) {
            std::puts(kLoadShortVal);
            return false;
        }
        storeLoaded(valVars, std::move(key), DatabaseCoding::valueFromBits(bits));
    }
    return true;
}
