/*
 * Builds the table of store files and the exact report the check prints for each, under the file
 * name f.db. A store is a 4-byte text count with that many entries of key length, key, text length
 * and text, then a 4-byte numeric count with entries of key length, key and a 4-byte value, every
 * number written through le32. The cases cut a 28-byte example at each field, then cover lengths
 * and counts larger than the file, zero lengths, zero bytes, repeated and misordered keys, and
 * trailing bytes. Each truncation case reports just that one problem, and the summary line uses
 * singular or plural to match its count.
 */
#include "check_cases.h"

#include "run_tool.h"

namespace {

// One text entry is a 4-byte key length, the key, a 4-byte text length and the text, so text("a",
// "xy") is 4 + 1 + 4 + 2 = 11 bytes.
std::string text(const std::string& key, const std::string& value) {
    return le32(key.size()) + key + le32(value.size()) + value;
}

// One numeric entry is a 4-byte key length, the key and then the 4-byte value with no length
// field, so numeric("n", 5) is 9 bytes.
std::string numeric(const std::string& key, unsigned value) {
    return le32(key.size()) + key + le32(value);
}

// The store with text variable "a" = "xy" and numeric variable "n" = 5: 28 bytes.
const std::string kExample = le32(1) + text("a", "xy") + le32(1) + numeric("n", 5);

}  // namespace

// Built on the first call and returned by reference from then on. In kExample the text count is at
// 0 and text entry 1 at 4, with its key at 8, text length at 9 and text at 13; the numeric count
// is at 15 and numeric entry 1 at 19, with its key at 23 and value at 24. Every Cut case's offset
// comes from this layout: CutInText keeps 14 bytes, so the 2-byte text at 13 has only 1 byte left.
const std::vector<CheckCase>& checkCases() {
    // A zero byte is reported at the byte itself: in ZeroByteInKey the key starts at 8 and the
    // zero is at 9, and past the first fill it is at 13 + 68000 = 68013. Order and repeat problems
    // point at the entry's start, and keys are checked against every earlier key, not only the
    // previous one. In RepeatOfAKeyBeforeTheFirstOutOfOrder the entries start at 4, 14, 24 and 34,
    // so "b" is out of order after "c" and the later "c" repeats entry 2. OrderIsUnsigned is clean
    // because 0x7f sorts before 0x80 only when bytes compare as unsigned.
    static const std::vector<CheckCase> cases = {
        {"WorkedExample", kExample,
         "f.db: clean (1 text variable, 1 numeric variable, 28 bytes)\n"},
        {"EmptyStore", std::string(8, '\0'),
         "f.db: clean (0 text variables, 0 numeric variables, 8 bytes)\n"},
        {"ZeroByteFile", "",
         "offset 0: truncated in the text count: needs 4 bytes, the file has 0 more\n"
         "f.db: 1 problem\n"},
        {"PartOfTheTextCount", kExample.substr(0, 2),
         "offset 0: truncated in the text count: needs 4 bytes, the file has 2 more\n"
         "f.db: 1 problem\n"},
        {"CutInTextKeyLength", kExample.substr(0, 6),
         "offset 4: truncated in text entry 1's key length: needs 4 bytes, the file has 2 more\n"
         "f.db: 1 problem\n"},
        {"CutBeforeTextKey", kExample.substr(0, 8),
         "offset 8: truncated in text entry 1's key: needs 1 byte, the file has 0 more\n"
         "f.db: 1 problem\n"},
        {"CutInTextLength", kExample.substr(0, 11),
         "offset 9: truncated in text entry 1's text length: needs 4 bytes, the file has 2 more\n"
         "f.db: 1 problem\n"},
        {"CutInText", kExample.substr(0, 14),
         "offset 13: truncated in text entry 1's text: needs 2 bytes, the file has 1 more\n"
         "f.db: 1 problem\n"},
        {"EndsAfterTextSection", kExample.substr(0, 15),
         "offset 15: truncated in the numeric count: needs 4 bytes, the file has 0 more\n"
         "f.db: 1 problem\n"},
        {"CutInNumericKeyLength", kExample.substr(0, 20),
         "offset 19: truncated in numeric entry 1's key length: needs 4 bytes, the file has 1 "
         "more\n"
         "f.db: 1 problem\n"},
        {"CutBeforeNumericKey", kExample.substr(0, 23),
         "offset 23: truncated in numeric entry 1's key: needs 1 byte, the file has 0 more\n"
         "f.db: 1 problem\n"},
        {"CutInValue", kExample.substr(0, 27),
         "offset 24: truncated in numeric entry 1's value: needs 4 bytes, the file has 3 more\n"
         "f.db: 1 problem\n"},
        {"HostileKeyLength", le32(1) + le32(0xffffffffu) + "abcd",
         "offset 8: truncated in text entry 1's key: needs 4294967295 bytes, the file has 4 more\n"
         "f.db: 1 problem\n"},
        {"HostileTextLength", le32(1) + le32(1) + "a" + le32(0x7fffffffu) + "xy" + le32(0),
         "offset 13: truncated in text entry 1's text: needs 2147483647 bytes, the file has 6 "
         "more\n"
         "f.db: 1 problem\n"},
        {"HostileCount", le32(0xffffffffu) + text("a", "x"),
         "offset 14: truncated in text entry 2's key length: needs 4 bytes, the file has 0 more\n"
         "f.db: 1 problem\n"},
        {"ZeroTextKeyLength", le32(1) + le32(0) + le32(1) + "x" + le32(0),
         "offset 4: text entry 1: key length is 0 (a load stops here and fails)\n"
         "f.db: 1 problem\n"},
        {"ZeroTextLength", le32(1) + text("a", "") + le32(0),
         "offset 9: text entry 1: key \"a\": text length is 0 (a load skips the entry)\n"
         "f.db: 1 problem\n"},
        {"ZeroNumericKeyLength", le32(0) + le32(2) + le32(0) + numeric("n", 5),
         "offset 8: numeric entry 1: key length is 0 (a load skips these 4 bytes and reads on)\n"
         "f.db: 1 problem\n"},
        {"ZeroByteInKey", le32(1) + text(std::string("a\0b", 3), "x") + le32(0),
         "offset 9: text entry 1: key \"a\\x00b\" holds a zero byte (a load cuts the key to "
         "\"a\")\n"
         "f.db: 1 problem\n"},
        {"ZeroByteInText", le32(1) + text("a", std::string("xy\0z", 4)) + le32(0),
         "offset 15: text entry 1: key \"a\": text holds a zero byte (a load cuts the text to 2 "
         "bytes)\n"
         "f.db: 1 problem\n"},
        // The reader's first fill is 64 KiB: the zero byte lies in a later one.
        {"ZeroByteInTextPastTheFirstFill",
         le32(1) + text("a", std::string(68000, 'x') + '\0' + std::string(1999, 'y')) + le32(0),
         "offset 68013: text entry 1: key \"a\": text holds a zero byte (a load cuts the text to "
         "68000 bytes)\n"
         "f.db: 1 problem\n"},
        {"TextStartsWithZeroByte", le32(1) + text("a", std::string("\0", 1)) + le32(0),
         "offset 13: text entry 1: key \"a\": text holds a zero byte (a load cuts the text to 0 "
         "bytes)\n"
         "f.db: 1 problem\n"},
        {"KeyStartsWithZeroByte", le32(0) + le32(1) + numeric(std::string("\0n", 2), 5),
         "offset 12: numeric entry 1: key \"\\x00n\" holds a zero byte (a load drops the entry)\n"
         "f.db: 1 problem\n"},
        {"DuplicateKey", le32(2) + text("a", "x") + text("a", "y") + le32(0),
         "offset 14: text entry 2: key \"a\" repeats the key of text entry 1 (offset 4)\n"
         "f.db: 1 problem\n"},
        {"SameKeyOnceCut", le32(2) + text("a", "x") + text(std::string("a\0z", 3), "y") + le32(0),
         "offset 14: text entry 2: key \"a\\x00z\" loads as the same key as text entry 1 (offset "
         "4)\n"
         "offset 19: text entry 2: key \"a\\x00z\" holds a zero byte (a load cuts the key to "
         "\"a\")\n"
         "f.db: 2 problems\n"},
        {"RepeatOfAKeyBeforeTheFirstOutOfOrder",
         le32(4) + text("a", "x") + text("c", "x") + text("b", "x") + text("c", "y") + le32(0),
         "offset 24: text entry 3: key \"b\" is out of order (after \"c\")\n"
         "offset 34: text entry 4: key \"c\" repeats the key of text entry 2 (offset 14)\n"
         "f.db: 2 problems\n"},
        {"NumericRepeatOfAKeyBeforeTheFirstOutOfOrder",
         le32(0) + le32(4) + numeric("a", 1) + numeric("c", 2) + numeric("b", 3) + numeric("c", 4),
         "offset 26: numeric entry 3: key \"b\" is out of order (after \"c\")\n"
         "offset 35: numeric entry 4: key \"c\" repeats the key of numeric entry 2 (offset 17)\n"
         "f.db: 2 problems\n"},
        {"OutOfOrder", le32(0) + le32(2) + numeric("b", 1) + numeric("a", 2),
         "offset 17: numeric entry 2: key \"a\" is out of order (after \"b\")\n"
         "f.db: 1 problem\n"},
        {"OrderIsUnsigned", le32(0) + le32(2) + numeric("\x7f", 1) + numeric("\x80", 2),
         "f.db: clean (0 text variables, 2 numeric variables, 26 bytes)\n"},
        {"PrefixSortsFirst", le32(2) + text("ab", "x") + text("a", "y") + le32(0),
         "offset 15: text entry 2: key \"a\" is out of order (after \"ab\")\n"
         "f.db: 1 problem\n"},
        {"SameKeyInBothSectionsIsFine", le32(1) + text("n", "x") + le32(1) + numeric("n", 5),
         "f.db: clean (1 text variable, 1 numeric variable, 27 bytes)\n"},
        {"BytesAfterTheEnd", kExample + "zz",
         "offset 28: 2 bytes after the end of the store (a load ignores them)\n"
         "f.db: 1 problem\n"},
        {"ManyProblems",
         le32(3) + text("b", "") + text("a", "x") + text("a", "y") + le32(1) + le32(0) + "!",
         "offset 9: text entry 1: key \"b\": text length is 0 (a load skips the entry)\n"
         "offset 13: text entry 2: key \"a\" is out of order (after \"b\")\n"
         "offset 23: text entry 3: key \"a\" repeats the key of text entry 2 (offset 13)\n"
         "offset 37: numeric entry 1: key length is 0 (a load skips these 4 bytes and reads on)\n"
         "offset 41: 1 byte after the end of the store (a load ignores them)\n"
         "f.db: 5 problems\n"},
    };
    // A zero-length numeric key takes up only its 4-byte length field. In ZeroNumericKeyLength,
    // entry 2 starts at 12; in ManyProblems, the field at 37 ends the store at 41, so "!" is the
    // single trailing byte. Needed sizes are printed as unsigned 32-bit numbers, so 0xffffffff
    // shows as 4294967295. HostileCount's count of 0xffffffff only stops at entry 2's missing key
    // length at offset 14.
    return cases;
}
