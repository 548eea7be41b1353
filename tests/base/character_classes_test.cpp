/*
 * Checks the ASCII character classes, case folding, case filters and blank trimming against
 * predicates written out in the test. Every class is compared with its predicate on all 256 byte
 * values, so a class that takes in a control or high byte fails. The folding checks cover the
 * lowering and raising tables, prefix and equality tests, and two orderings that differ only in
 * which case they fold to. The filter cases give the output a fixed amount of room and check both
 * what was written and what input was left.
 */
#include "base/character_classes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {
// Wraps a C string as ConstData without its terminating NUL, so lengths equal the visible
// characters.
ConstData Text(const char* s) {
    return ConstDataOfCString(s);
}

// Inclusive at both ends: Between('9', '0', '9') is true.
bool Between(unsigned c, unsigned first, unsigned last) {
    return c >= first && c <= last;
}
}  // namespace

TEST(CharacterClasses, MembershipOverAllBytes) {
    // Pairs a class with an independent predicate; the reference binds to the object each Ascii
    // accessor returns.
    struct Case {
        const char* name;
        const CharacterClass& members;
        std::function<bool(unsigned)> expected;
    };
    auto digit = [](unsigned c) { return Between(c, '0', '9'); };
    auto upper = [](unsigned c) { return Between(c, 'A', 'Z'); };
    auto lower = [](unsigned c) { return Between(c, 'a', 'z'); };
    auto letter = [&](unsigned c) { return upper(c) || lower(c); };
    const Case cases[] = {
        {"Whitespace", Ascii::Whitespace(),
         [](unsigned c) { return c == 9 || c == 10 || c == 13 || c == 32; }},
        {"Blanks", Ascii::Blanks(), [](unsigned c) { return c == 9 || c == 32; }},
        {"Digits", Ascii::Digits(), digit},
        {"HexDigits", Ascii::HexDigits(),
         [&](unsigned c) { return digit(c) || Between(c, 'A', 'F') || Between(c, 'a', 'f'); }},
        {"Letters", Ascii::Letters(), letter},
        {"UpperCaseLetters", Ascii::UpperCaseLetters(), upper},
        {"LowerCaseLetters", Ascii::LowerCaseLetters(), lower},
        {"LettersAndDigits", Ascii::LettersAndDigits(), [&](unsigned c) { return letter(c) || digit(c); }},
        {"IdentifierStart", Ascii::IdentifierStart(), [&](unsigned c) { return letter(c) || c == '_'; }},
        {"IdentifierCharacters", Ascii::IdentifierCharacters(),
         [&](unsigned c) { return letter(c) || digit(c) || c == '_'; }},
        {"Punctuation", Ascii::Punctuation(),
         [](unsigned c) {
             // The four runs of graphic bytes that fall outside digits and letters: 0x21–0x2F,
             // 0x3A–0x40, 0x5B–0x60 and 0x7B–0x7E.
             return Between(c, 0x21, 0x2F) || Between(c, 0x3A, 0x40) || Between(c, 0x5B, 0x60) ||
                    Between(c, 0x7B, 0x7E);
         }},
        {"Graphic", Ascii::Graphic(), [](unsigned c) { return Between(c, 0x21, 0x7E); }},
        {"Printable", Ascii::Printable(), [](unsigned c) { return Between(c, 0x20, 0x7E); }},
        {"Control", Ascii::Control(), [](unsigned c) { return c <= 0x1F || c == 0x7F; }},
        {"NonGraphic", Ascii::NonGraphic(), [](unsigned c) { return c <= 0x20 || c >= 0x7F; }},
        {"HighBytes", Ascii::HighBytes(), [](unsigned c) { return c >= 0x80; }},
    };
    // Every class is tried with every byte 0–255, and the message names the class and byte, so one
    // failure points at the exact entry.
    for (const Case& k : cases)
        for (unsigned c = 0; c < 256; ++c)
            EXPECT_EQ(k.members.Contains(static_cast<unsigned char>(c)), k.expected(c))
                << k.name << " byte " << c;

    EXPECT_TRUE(Ascii::HexDigits().Contains('f'));
    EXPECT_FALSE(Ascii::HexDigits().Contains('g'));
    // Vertical tab (0x0B) and form feed (0x0C) are left out, although C's isspace counts them;
    // only 9, 10, 13 and 32 are whitespace here.
    EXPECT_FALSE(Ascii::Whitespace().Contains(0x0B));
    EXPECT_FALSE(Ascii::Whitespace().Contains(0x0C));
}

TEST(CharacterClasses, BuildersMakeOwnSets) {
    // constexpr proves the builders can run at compile time; AddRange includes both ends and Add
    // adds each character of its string.
    constexpr CharacterClass token = CharacterClass().AddRange('a', 'c').Add("-_");
    EXPECT_TRUE(token.Contains('b'));
    EXPECT_TRUE(token.Contains('_'));
    EXPECT_FALSE(token.Contains('d'));
    EXPECT_TRUE(token.Complement().Contains('d'));
    // The upper end of a range is included even at 255, so no loop wraps the byte counter there.
    EXPECT_TRUE(CharacterClass().AddRange(0, 255).Contains(255));
}

TEST(CaseFolding, TablesFoldOnlyAsciiLetters) {
    for (unsigned c = 0; c < 256; ++c) {
        Byte lower = Ascii::LowerCaseTable()[c], upper = Ascii::UpperCaseTable()[c];
        // 'A' (65) maps to 'a' (97); every other byte, high bytes included, maps to itself.
        EXPECT_EQ(lower, Between(c, 'A', 'Z') ? c + 32 : c);
        EXPECT_EQ(upper, Between(c, 'a', 'z') ? c - 32 : c);
    }
}

// A prefix longer than the text never matches; only ASCII letters fold.
TEST(CaseFolding, PrefixesIgnoringCase) {
    const struct {
        const char* text;
        const char* prefix;
        bool starts;
    } cases[] = {
        {"HTTP/1.0 200", "http/", true}, {"http", "http/", false}, {"Keep-Alive", "keep-alive", true},
        {"abc", "", true},               {"", "", true},           {"\xC4x", "\xE4", false},
    };
    for (const auto& c : cases) {
        // Both overloads must agree; "\xC4" and "\xE4" differ by 32 like a case pair but are high
        // bytes, so they do not fold.
        EXPECT_EQ(Ascii::StartsWithIgnoringCase(std::string_view(c.text), c.prefix), c.starts) << c.text;
        EXPECT_EQ(Ascii::StartsWithIgnoringCase(ConstData(std::string_view(c.text)), c.prefix), c.starts)
            << c.text;
    }
}

TEST(CaseFolding, ComparisonsAndTheirOrder) {
    EXPECT_TRUE(Ascii::EqualIgnoringCase(Text("Content-Type"), Text("content-type")));
    EXPECT_FALSE(Ascii::EqualIgnoringCase(Text("Content-Type"), Text("content-typ")));
    // High bytes are compared as they are, so this pair stays unequal.
    EXPECT_FALSE(Ascii::EqualIgnoringCase(Text("\xC4"), Text("\xE4")));

    struct Case {
        const char* a;
        const char* b;
        int lowerSign;  // sign of CompareIgnoringCase
        int upperSign;  // sign of CompareFoldingToUpper
    };
    const Case cases[] = {
        {"a_", "AB", -1, 1}, {"abc", "ABCD", -1, -1}, {"ABCD", "abc", 1, 1}, {"aBc", "AbC", 0, 0},
        {"[", "z", -1, 1},   {"", "", 0, 0},          {"\x80", "z", 1, 1},   {"b", "A", 1, 1},
    };
    // Only the sign is compared, because the two exact values checked below are the only ones this
    // test fixes.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(Ascii::CompareIgnoringCase(Text(c.a), Text(c.b))), c.lowerSign)
            << c.a << " vs " << c.b;
        EXPECT_EQ(sign(Ascii::CompareFoldingToUpper(Text(c.a), Text(c.b))), c.upperSign)
            << c.a << " vs " << c.b;
    }
    // When one side is a prefix of the other, the shorter sorts first with exactly -1.
    EXPECT_EQ(Ascii::CompareIgnoringCase(Text("abc"), Text("ABCD")), -1);
    // Otherwise the result is the difference of the first pair of lowered bytes that differ.
    EXPECT_EQ(Ascii::CompareIgnoringCase(Text("a_"), Text("AB")), '_' - 'b');
}

TEST(CaseFilters, TranslateWhatFitsAndLeaveTheRest) {
    char out[16];
    struct Case {
        DataFilter& filter;
        const char* input;
        std::size_t room;
        const char* output;
        const char* left;
    };
    const Case cases[] = {
        {Ascii::CaseLoweringFilter::Instance(), "Hello", 16, "hello", ""},
        {Ascii::CaseRaisingFilter::Instance(), "Hello", 16, "HELLO", ""},
        {Ascii::CaseLoweringFilter::Instance(), "Hello", 3, "hel", "lo"},
        {Ascii::CaseLoweringFilter::Instance(), "\x80\xC4\xFF", 16, "\x80\xC4\xFF", ""},
        {Ascii::CaseRaisingFilter::Instance(), "\x80\xE4\xFF", 16, "\x80\xE4\xFF", ""},
        {Ascii::CaseRaisingFilter::Instance(), "abc", 0, "", "abc"},
    };
    for (const Case& c : cases) {
        ConstData input = Text(c.input);
        // The room limits how much one Filter call may write; the filter moves output.begin past
        // what it wrote and input past what it read.
        OutputRange output(out, out + c.room);
        c.filter.Filter(input, output);
        // The written text is the span from the start of out up to where the filter left
        // output.begin.
        EXPECT_EQ(std::string(out, reinterpret_cast<char*>(output.begin)), c.output);
        EXPECT_EQ(input.View(), c.left);
        // A case filter holds nothing back between calls, so it counts as complete even when
        // unread input remains.
        EXPECT_TRUE(c.filter.IsComplete());
    }
    // Instance hands back the same object on each call.
    EXPECT_EQ(&Ascii::CaseLoweringFilter::Instance(), &Ascii::CaseLoweringFilter::Instance());
}

// Only space and tab are blanks: a line break or a high byte stays where it is.
TEST(Blanks, SkippedAndTrimmedAtTheEdgesOnly) {
    struct Case {
        std::string_view text, skipped, trimmed;
    } cases[] = {
        {"", "", ""},
        {" \t ", "", ""},
        {" \ta b\t ", "a b\t ", "a b"},
        {"\r\n x", "\r\n x", "\r\n x"},
        {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},
    };
    for (const Case& c : cases) {
        // The string_view and ConstData overloads are run on the same text and must give the same
        // result.
        EXPECT_EQ(Ascii::SkipBlanks(c.text), c.skipped);
        EXPECT_EQ(Ascii::TrimBlanks(c.text), c.trimmed);
        EXPECT_EQ(Ascii::SkipBlanks(ConstData(c.text)).View(), c.skipped);
        EXPECT_EQ(Ascii::TrimBlanks(ConstData(c.text)).View(), c.trimmed);
    }
    // The string_view overload of EqualIgnoringCase folds case but still needs equal lengths.
    EXPECT_TRUE(Ascii::EqualIgnoringCase(std::string_view("Ipv6ThenIpv4"), std::string_view("IPV6THENIPV4")));
    EXPECT_FALSE(Ascii::EqualIgnoringCase(std::string_view("http"), std::string_view("https")));
}
