// Keys and texts of every byte value go in through set, come out through dump and get, and
// the dump form given back as an argument names the same bytes.
#include <gtest/gtest.h>

#include <cstdio>

#include "run_tool.h"

namespace {

// Uses uppercase hex digits, while dumpForm uses lowercase, so the tool is fed \x escapes in both
// cases.
std::string hexEscaped(const std::string& bytes) {
    std::string out;
    char buffer[8];
    for (unsigned char byte : bytes) {
        std::snprintf(buffer, sizeof buffer, "\\x%02X", byte);
        out += buffer;
    }
    return out;
}

// What dump must print for a byte, written out by hand.
std::string dumpForm(unsigned char byte) {
    // Only these five bytes get named escapes. Every other byte outside the printable ASCII range
    // 0x20 to 0x7e becomes a lowercase \x escape.
    switch (byte) {
        case '\\':
            return "\\\\";
        case '"':
            return "\\\"";
        case '\n':
            return "\\n";
        case '\t':
            return "\\t";
        case '\r':
            return "\\r";
    }
    if (byte >= 0x20 && byte <= 0x7e) {
        return std::string(1, static_cast<char>(byte));
    }
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
    return buffer;
}

std::string dumpForm(const std::string& bytes) {
    std::string out;
    for (unsigned char byte : bytes) {
        out += dumpForm(byte);
    }
    return out;
}

// Byte 0 is left out because the tool refuses it in keys and texts, as
// ZeroByteIsRefusedAndTheFileKept shows.
std::string allBytesFrom1() {
    std::string bytes;
    for (int b = 1; b <= 255; ++b) {
        bytes += static_cast<char>(b);
    }
    return bytes;
}

TEST(DbtoolRoundTrip, KeyAndTextHoldingEveryNonzeroByte) {
    ScratchDir dir;
    const std::string key = allBytesFrom1();
    // The text is the key reversed, so a swap of key and text in the file would show.
    const std::string text(key.rbegin(), key.rend());
    ASSERT_EQ(dir.run({"set", "f.db", hexEscaped(key), hexEscaped(text)}).status, 0);

    const std::string file = dir.read("f.db");
    // Layout: one text variable, key length 255, the key, text length 255, the text, then a
    // numeric count of 0.
    EXPECT_EQ(file, le32(1) + le32(255) + key + le32(255) + text + le32(0));

    const std::string line = "str \"" + dumpForm(key) + "\" \"" + dumpForm(text) + "\"\n";
    const ToolRun dump = dir.run({"dump", "f.db"});
    EXPECT_EQ(dump.status, 0);
    EXPECT_EQ(dump.out, line + "end 1\n");
    EXPECT_EQ(dump.err, "");

    // The form dump prints, given back, names the same key.
    const ToolRun get = dir.run({"get", "f.db", dumpForm(key)});
    EXPECT_EQ(get.status, 0);
    EXPECT_EQ(get.out, line);
}

TEST(DbtoolRoundTrip, RawBytesOnTheCommandLine) {
    ScratchDir dir;
    std::string arg;  // every byte as it is, but the backslash that starts an escape
    for (unsigned char byte : allBytesFrom1()) {
        // A lone backslash starts an escape, so it alone is doubled. Every other byte, control
        // bytes included, reaches the tool raw.
        arg += byte == '\\' ? "\\\\" : std::string(1, static_cast<char>(byte));
    }
    ASSERT_EQ(dir.run({"set", "f.db", arg, arg}).status, 0);
    const std::string all = allBytesFrom1();
    EXPECT_EQ(dir.read("f.db"), le32(1) + le32(255) + all + le32(255) + all + le32(0));
}

TEST(DbtoolRoundTrip, OneVariablePerByteValueInKeyOrder) {
    // Written in the order a save uses: unsigned bytes, so 0x80 and up after 0x7f.
    std::string texts;
    std::string values;
    std::string expected;
    for (int b = 1; b <= 255; ++b) {
        const std::string key(1, static_cast<char>(b));
        texts += le32(1) + key + le32(2) + key + key;
        expected += "str \"" + dumpForm(key) + "\" \"" + dumpForm(key + key) + "\"\n";
    }
    for (int b = 1; b <= 255; ++b) {
        // Repeats b in all four bytes. For b = 0x80 this gives 0x80808080, which is shown as
        // -2139062144.
        const unsigned bits = b * 0x01010101u;
        values += le32(1) + std::string(1, static_cast<char>(b)) + le32(bits);
        char shown[64];
        std::snprintf(shown, sizeof shown, " %d 0x%08x\n", static_cast<int>(bits), bits);
        expected += "val \"" + dumpForm(static_cast<unsigned char>(b)) + "\"" + shown;
    }
    ScratchDir dir;
    dir.write("f.db", le32(255) + texts + le32(255) + values);
    EXPECT_EQ(dir.run({"check", "f.db"}).out,
              "f.db: clean (255 text variables, 255 numeric variables, 5108 bytes)\n");
    const ToolRun dump = dir.run({"dump", "f.db"});
    EXPECT_EQ(dump.status, 0);
    EXPECT_EQ(dump.out, expected + "end 510\n");
    EXPECT_EQ(dump.err, "");

    // Each kind of escape, given back in the form dump printed it, names its variable.
    for (int b : {0x01, 0x09, 0x0a, 0x0d, 0x1f, 0x20, int{'"'}, int{'\\'}, int{'A'}, 0x7e, 0x7f,
                  0x80, 0xff}) {
        const std::string key(1, static_cast<char>(b));
        const ToolRun get = dir.run({"get", "f.db", dumpForm(key)});
        EXPECT_EQ(get.status, 0) << b;
        const std::string line = "str \"" + dumpForm(key) + "\" \"" + dumpForm(key + key) + "\"\n";
        // Only the start of the output is compared, so the matching str line must come first.
        EXPECT_EQ(get.out.substr(0, line.size()), line) << b;
    }
}

TEST(DbtoolRoundTrip, ZeroByteIsRefusedAndTheFileKept) {
    ScratchDir dir;
    ASSERT_EQ(dir.run({"set", "f.db", "k", "v"}).status, 0);
    const std::string before = dir.read("f.db");
    // Status 2 is expected whether the zero byte is in the key or in the text. The file must be
    // byte for byte what the first set left.
    EXPECT_EQ(dir.run({"set", "f.db", "\\x00", "v"}).status, 2);
    EXPECT_EQ(dir.run({"set", "f.db", "k", "\\x00"}).status, 2);
    EXPECT_EQ(dir.run({"setval", "f.db", "a\\x00b", "1"}).status, 2);
    EXPECT_EQ(dir.read("f.db"), before);
}

// One scratch store is reused, and each setval overwrites "n". A case passes only if get shows
// that case's own value.
TEST(DbtoolRoundTrip, NumbersOverTheWhole32BitRange) {
    const struct {
        const char* arg;
        const char* shown;
    } cases[] = {
        {"0", "0 0x00000000"},
        {"5", "5 0x00000005"},
        {"+7", "7 0x00000007"},
        {"007", "7 0x00000007"},
        {"-1", "-1 0xffffffff"},
        {"2147483647", "2147483647 0x7fffffff"},
        {"2147483648", "-2147483648 0x80000000"},
        {"-2147483648", "-2147483648 0x80000000"},
        {"4294967295", "-1 0xffffffff"},
        {"0x7FFFFFFF", "2147483647 0x7fffffff"},
        {"0xdeadbeef", "-559038737 0xdeadbeef"},
        {"-0x80000000", "-2147483648 0x80000000"},
        {"0X10", "16 0x00000010"},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        ASSERT_EQ(dir.run({"setval", "f.db", "n", c.arg}).status, 0) << c.arg;
        EXPECT_EQ(dir.run({"get", "f.db", "n"}).out, std::string("val \"n\" ") + c.shown + "\n")
            << c.arg;
    }
}

}  // namespace
