#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "database/coding.h"
#include "database/file_stream.h"
#include "database/journal.h"
#include "database/load_open.h"
#include "database/message_table.h"
#include "database/store_io.h"
#include "database/store_reader.h"
#include "kestrovania/database.h"
#include "kestrovania/database_io.h"

using DatabaseFile::Section;
using DatabaseIo::Message;
using DatabaseIo::MessageSink;
using DatabaseIo::Outcome;
using DatabaseIo::say;
using DatabaseIo::Step;

namespace {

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

// Load as a visitor of the one reader: where it stops, what it skips and which message it
// prints, as docs/store-format.md says.
class Loader {
  public:
    static constexpr DatabaseFile::Keep kKeys = DatabaseFile::Keep::Cut;
    static constexpr DatabaseFile::Keep kTexts = DatabaseFile::Keep::Cut;

    Loader(Database& db, MessageSink& sink) : db_(db), sink_(sink) {}
    Outcome outcome() const { return outcome_; }

    bool count(Section section, std::uint32_t count, std::uint64_t, unsigned have) {
        if (section == Section::Text)
            say<Message::LoadTextCount>(sink_, count);
        else
            say<Message::LoadNumericCount>(sink_, count);
        // A count cut short leaves the input failed: the text section is passed over and the
        // numeric count cannot be read; the load ends there with what it stored.
        return section == Section::Text || (count != 0 && have == DatabaseFile::kFieldBytes);
    }
    bool zeroKeyLength(Section section, std::uint32_t, std::uint64_t offset) {
        if (section == Section::Text)
            return fail<Message::LoadZeroTextKey>();
        say<Message::LoadZeroNumericKey>(sink_, low32(offset + DatabaseFile::kFieldBytes));
        return true;
    }
    bool key(Section, std::uint32_t, std::uint64_t, std::uint64_t, const std::string&) {
        return true;
    }
    bool zeroTextLength(std::uint32_t, std::uint64_t offset, const std::string&) {
        say<Message::LoadZeroText>(sink_, low32(offset + DatabaseFile::kFieldBytes));
        return true;
    }
    bool text(std::uint32_t, std::string& key, DatabaseFile::Text& text) {
        try {
            storeLoaded(db_.strVars, std::move(key), std::move(text.bytes));
        } catch (const std::bad_alloc&) {  // the strings move: only the node is new
            return fail<Message::LoadNoMemoryText>();
        }
        return true;
    }
    bool value(std::uint32_t, std::string& key, std::uint32_t bits) {
        storeLoaded(db_.valVars, std::move(key), DatabaseCoding::valueFromBits(bits));
        return true;
    }
    void truncated(const DatabaseFile::Short& cut) {
        if (cut.section == Section::Text)
            fail<Message::LoadShortText>();
        else
            fail<Message::LoadShortNumeric>();
    }
    void noMemory(Section section) {
        if (section == Section::Text)
            fail<Message::LoadNoMemoryText>();
        else
            fail<Message::LoadNoMemoryNumeric>();
    }
    void end(std::uint64_t) {}

  private:
    template <Message kind>
    bool fail() {
        say<kind>(sink_);
        const bool memory =
            kind == Message::LoadNoMemoryText || kind == Message::LoadNoMemoryNumeric;
        outcome_ = Outcome::failed(Step::Format, memory ? ENOMEM : EBADMSG);
        return false;
    }

    Database& db_;
    MessageSink& sink_;
    Outcome outcome_;
};

// The store read through a Reader(where...).
template <typename... Where>
Outcome loadFrom(Database& db, MessageSink& sink, Where... where) {
    DatabaseFile::Reader reader(where...);
    Loader loader(db, sink);
    DatabaseFile::walkStore(reader, loader);
    return loader.outcome();
}

// The store is read where it lies and no further; a file that tells no length (as /proc's) as a
// stream.
Outcome loadSource(Database& db, const DatabaseFile::LoadSource& source, MessageSink& sink) {
    if (source.journal.found()) {
        DatabaseFile::PieceOverlay overlay(source.fd(), source.journal);
        return loadFrom(db, sink, source.fd(), std::uint64_t{0}, source.length, &overlay);
    }
    if (source.length == 0)
        return loadFrom(db, sink, source.fd());
    // I1: a front shorter than an empty store is read up to an unfinished journal's head.
    return loadFrom(db, sink, source.fd(), std::uint64_t{0},
                    DatabaseFile::shortFrontEnd(source.fd(), source.length));
}

}  // namespace

bool DatabaseIo::load(Database& db, int fd, MessageSink& sink) {
    return loadFrom(db, sink, fd).ok();
}

DatabaseIo::Outcome DatabaseIo::loadFile(Database& db, const std::string& givenPath,
                                         MessageSink& sink) {
    if (givenPath.size() < 2)
        return Outcome::failed(Step::Open, EINVAL);
    db.path = givenPath;
    db.clear();
    DatabaseFile::LoadSource source;
    const Outcome opened = DatabaseFile::namesNoFile(givenPath)
                               ? Outcome::failed(Step::Open, EINVAL)
                               : DatabaseFile::openForLoad(givenPath, source, sink);
    if (!opened.ok()) {
        say<Message::LoadOpenFailed>(sink, givenPath.c_str());
        return opened;
    }
    return loadSource(db, source, sink);
}

bool Database::load(const std::string& givenPath) {
    return DatabaseIo::loadFile(*this, givenPath, DatabaseIo::standardOutput()).ok();
}
