/*
 * Turns one line of a dump into a variable in a Database, or into a LineError whose column points
 * at the first bad byte. readDumpLine first refuses a carriage return or byte order mark, then
 * drives a LineParser through the kind word, the quoted KEY, and the TEXT or one or two NUMBERs.
 * The LineParser's cursor only moves forward. Quoted fields are decoded with unescapeBytes. A
 * DumpEnd that the caller keeps across lines records the end line, so a second end line or a
 * variable after it is refused. The store is changed only once the whole line has been checked.
 */
#include "dbtool/dump_reader.h"

#include "dbtool/escape.h"
#include "dbtool/number.h"

namespace dbtool {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// One line, taken apart field by field; every failure says where (a 0-based index).
class LineParser {
  public:
    explicit LineParser(std::string_view line) : line_(line) {}

    std::size_t at() const { return at_; }
    bool atEnd() const { return at_ == line_.size(); }

    // Skips blanks; false when there were none and the line goes on.
    bool blanks() {
        const std::size_t start = at_;
        while (at_ < line_.size() && isBlank(line_[at_])) {
            ++at_;
        }
        // Also true at the end of the line, so a missing field is reported by the next parse step
        // rather than here: for str "k" the check after the KEY passes, and quoted then says the
        // TEXT is expected.
        return at_ > start || atEnd();
    }

    std::string word() {
        const std::size_t start = at_;
        while (at_ < line_.size() && !isBlank(line_[at_])) {
            ++at_;
        }
        return std::string(line_.substr(start, at_ - start));
    }

    // A double-quoted field whose escapes are those of dump.
    bool quoted(const char* field, std::string& bytes, LineError& error) {
        if (atEnd() || line_[at_] != '"') {
            return fail(at_, std::string("expected the ") + field + " in double quotes", error);
        }
        const std::size_t open = at_++;
        bytes.clear();
        while (at_ < line_.size() && line_[at_] != '"') {
            if (line_[at_] != '\\') {
                bytes += line_[at_++];
                continue;
            }
            const std::size_t escape = at_;
            // An escape spans 2 bytes, or 4 for \xHH. Near the line's end substr yields fewer
            // bytes, and unescapeBytes then reports the short escape. Index at_ + 1 is read only
            // when it is inside the line. Since \" is consumed here as an escape, only a bare
            // double quote ends the field.
            const std::size_t length = line_[at_ + 1 < line_.size() ? at_ + 1 : at_] == 'x' ? 4 : 2;
            std::string decoded;
            std::string why;
            if (!unescapeBytes(std::string(line_.substr(escape, length)), decoded, why)) {
                return fail(escape, why, error);
            }
            bytes += decoded;
            at_ += length;
        }
        if (atEnd()) {
            return fail(open, std::string("the ") + field + "'s closing double quote is missing",
                        error);
        }
        ++at_;
        return true;
    }

    static bool fail(std::size_t index, const std::string& what, LineError& error) {
        // Parser indexes are 0-based and reported columns 1-based: a failure at index 0 becomes
        // column 1.
        error = {index + 1, what};
        return false;
    }

  private:
    std::string_view line_;
    std::size_t at_ = 0;
};

bool checkKey(const std::string& key, std::size_t column, LineError& error) {
    if (key.empty()) {
        return LineParser::fail(column,
                                "the key is empty; the store holds no variable with an "
                                "empty key",
                                error);
    }
    if (key.find('\0') != std::string::npos) {
        return LineParser::fail(column,
                                "the key holds a zero byte; a load of the file would cut "
                                "the key there",
                                error);
    }
    return true;
}

bool number(LineParser& parser, std::int32_t& value, LineError& error) {
    const std::size_t start = parser.at();
    const std::string word = parser.word();
    // The word runs to the next blank, so text such as 12, is refused as one whole word;
    // parseValue decides which number forms are taken.
    if (!parseValue(word, value)) {
        return LineParser::fail(
            start,
            "bad NUMBER '" + escapeUnprintable(word) + "': give a 32-bit decimal or 0x hex number",
            error);
    }
    return true;
}

// COUNT of the end line: decimal digits only, as dump prints it.
bool parseCount(const std::string& word, std::uint64_t& count) {
    // At most 19 digits, so the largest, 9999999999999999999, stays below 2^64 and count * 10 +
    // digit cannot wrap. A sign or a 20-digit count is refused.
    if (word.empty() || word.size() > 19) {
        return false;
    }
    count = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') {
            return false;
        }
        count = count * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

bool readEnd(LineParser& parser, std::uint64_t number, DumpEnd& end, LineError& error) {
    // end.line stays 0 until an end line is read; this relies on the caller numbering lines from
    // 1, as forEachLine does.
    if (end.line != 0) {
        return LineParser::fail(
            0, "a second end line (the dump ended on line " + std::to_string(end.line) + ")",
            error);
    }
    if (!parser.blanks()) {
        return LineParser::fail(parser.at(), "expected a blank after end", error);
    }
    const std::size_t countAt = parser.at();
    const std::string word = parser.word();
    std::uint64_t count = 0;
    if (!parseCount(word, count)) {
        return LineParser::fail(countAt,
                                "bad COUNT '" + escapeUnprintable(word) +
                                    "': the end line gives the number of variables in decimal",
                                error);
    }
    // Blanks after the COUNT are allowed; anything else there is an error.
    parser.blanks();
    if (!parser.atEnd()) {
        return LineParser::fail(parser.at(), "unexpected text after the COUNT", error);
    }
    // end is filled only after the whole end line has passed, so a bad end line leaves no trace in
    // it.
    end = {number, count};
    return true;
}

// What an editor or a copy from another system may add to a line, named so: a dump has neither.
bool checkLineEnds(std::string_view line, LineError& error) {
    if (line.substr(0, 3) == "\xef\xbb\xbf") {
        return LineParser::fail(0,
                                "a byte order mark at the start of the line (dump writes none; "
                                "save the dump without it)",
                                error);
    }
    if (!line.empty() && line.back() == '\r') {
        return LineParser::fail(line.size() - 1,
                                "a carriage return at the end of the line (lines must end in a "
                                "newline alone)",
                                error);
    }
    return true;
}

}  // namespace

std::string endLine(std::uint64_t count) {
    return "end " + std::to_string(count);
}

bool readDumpLine(std::string_view line, std::uint64_t lineNumber, Database& store, DumpEnd& end,
                  LineError& error) {
    if (!checkLineEnds(line, error)) {
        return false;
    }
    LineParser parser(line);
    // Leading blanks are allowed, and a line of blanks only counts as empty and changes nothing.
    parser.blanks();
    if (parser.atEnd()) {
        return true;
    }
    const std::size_t kindAt = parser.at();
    const std::string kind = parser.word();
    if (kind == "end") {
        return readEnd(parser, lineNumber, end, error);
    }
    if (kind != "str" && kind != "val") {
        return LineParser::fail(kindAt, "expected str, val or end at the start of the line", error);
    }
    // Once an end line has been read, any later str or val line is refused, as the COUNT would no
    // longer describe the dump.
    if (end.line != 0) {
        return LineParser::fail(
            kindAt, "a variable after the end line (line " + std::to_string(end.line) + ")", error);
    }
    parser.blanks();
    const std::size_t keyAt = parser.at();
    std::string key;
    if (!parser.quoted("KEY", key, error) || !checkKey(key, keyAt, error)) {
        return false;
    }
    const bool text = kind == "str";
    // Duplicates are checked per kind: a str and a val with the same key are both taken, each into
    // its own map.
    if (text ? store.strVars.count(key) != 0 : store.valVars.count(key) != 0) {
        return LineParser::fail(keyAt,
                                std::string(text ? "text" : "numeric") + " variable " +
                                    quoted(key, kShownKeyBytes) +
                                    " is given on an earlier line too",
                                error);
    }
    // A KEY directly followed by another field, as in str "a""b", fails here at the second quote.
    if (!parser.blanks()) {
        return LineParser::fail(parser.at(), "expected a blank after the KEY", error);
    }
    std::string bytes;
    std::int32_t value = 0;
    if (text) {
        const std::size_t textAt = parser.at();
        if (!parser.quoted("TEXT", bytes, error)) {
            return false;
        }
        if (bytes.find('\0') != std::string::npos) {
            return LineParser::fail(textAt,
                                    "the TEXT holds a zero byte; a load of the file "
                                    "would cut the text there",
                                    error);
        }
    } else if (!number(parser, value, error)) {
        return false;
    }
    parser.blanks();
    // Only a val line may carry a second NUMBER; on a str line, leftover text falls to the check
    // below. For val "n" 255 0xff the two must read as the same 32-bit value.
    if (!text && !parser.atEnd()) {
        const std::size_t secondAt = parser.at();
        std::int32_t second = 0;
        if (!number(parser, second, error)) {
            return false;
        }
        if (second != value) {
            return LineParser::fail(secondAt,
                                    "the two NUMBERs differ (" + formatValue(value) + " and " +
                                        formatValue(second) + "); change both, or give one",
                                    error);
        }
        parser.blanks();
    }
    if (!parser.atEnd()) {
        return LineParser::fail(parser.at(), "unexpected text after the variable", error);
    }
    // Only here is the store changed, so a rejected line leaves it as it was.
    if (text) {
        store.setStr(key, bytes);
    } else {
        store.setVal(key, value);
    }
    return true;
}

}  // namespace dbtool
