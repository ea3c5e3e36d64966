#include "core/names.h"

#include "core/text.h"
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string repeated(std::string_view piece, std::size_t count) {
    std::string result;
    for (std::size_t index = 0; index < count; ++index) {
        result += piece;
    }
    return result;
}

const std::string hiragana = "\u3042";
const std::string eAcute = "e\u0301";
// Seven bytes of UTF-8 in one user-perceived character, so 255 is not a multiple of it.
const std::string stackedE = "e\u0301\u0323\u0327";

} // namespace

TEST(NamesTest, SafeFileName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "file"},
        {"...", "file"},
        {"  Report.pdf \n", "Report.pdf"},
        {"/etc/passwd", "-etc-passwd"},
        {"tab\tin\u0007side\u200B", "tabinside"},
        {". word", " word"},
        // Control characters go before trimming, trimming before the dots.
        {"\u200B .word", "word"},
        {"bad\xff name.txt", "bad\uFFFD name.txt"},
        // Over 200 characters: cut to 180 keeping the extension after the last dot.
        {repeated("b", 201), repeated("b", 180)},
        {repeated("a", 246) + ".txt", repeated("a", 180) + ".txt"},
        {repeated("a", 250) + ".", repeated("a", 180)},
        {repeated("a", 100) + ".tar" + repeated("b", 100) + ".gz",
         repeated("a", 100) + ".tar" + repeated("b", 76) + ".gz"},
        // Then to 255 bytes, never splitting a character.
        {repeated(hiragana, 120) + ".txt", repeated(hiragana, 83) + ".txt"},
        {repeated(stackedE, 60) + ".md", repeated(stackedE, 36) + ".md"},
        {repeated("a", 100) + "." + repeated("x", 200), repeated("a", 54) + "." + repeated("x", 200)},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(Names::safeFileName(input), expected) << testing::PrintToString(input);
    }
    // Whatever comes in, what goes out is one usable, stable path component.
    for (const std::string& name :
         {std::string("\xc0\xaf\xc0\xae\xc0\xae"), std::string("nul\0inside", 10), repeated(":.", 300),
          "." + repeated(hiragana, 300) + "." + repeated(hiragana, 90),
          "e" + repeated("\u0301", 200) + ".txt"}) {
        SCOPED_TRACE(testing::PrintToString(name));
        const std::string safe = Names::safeFileName(name);
        EXPECT_FALSE(safe.empty());
        EXPECT_LE(safe.size(), 255u);
        EXPECT_TRUE(UTF8::isValid(safe));
        EXPECT_EQ(safe.find_first_of(std::string("/:\0", 3)), std::string::npos);
        EXPECT_NE(safe.front(), '.');
        EXPECT_LE(Text::characterCount(safe), 200u);
        EXPECT_EQ(Names::safeFileName(safe), safe) << "not stable when applied again";
    }
}

TEST(NamesTest, UniqueNumbersNamesTakenInAnyCase) {
    using Taken = std::vector<std::string>;
    EXPECT_EQ(Names::unique("Photos", Taken{"Photos 2"}), "Photos");
    EXPECT_EQ(Names::unique("Photos", Taken{"Photos", "PHOTOS 2"}), "Photos 3");
    EXPECT_EQ(Names::unique("Photos", Taken{"Photos", "Photos 3"}), "Photos 2");
    EXPECT_EQ(Names::unique("Notes.txt", Taken{"Notes.txt"}), "Notes.txt 2");
    EXPECT_EQ(Names::unique("\u00E4rger", Taken{"\u00C4RGER", "\u00C4rger 2"}), "\u00E4rger 3");
}

TEST(NamesTest, ClassifyNamesLinksByHostAndPathAndNotesByFirstLine) {
    const std::string fifty = repeated("a", 25) + " " + repeated("b", 24);
    // The content is always the trimmed text.
    const std::tuple<std::string, ItemKind, std::string> cases[] = {
        {"\n  HTTPS://Example.com/docs/ \t\n", ItemKind::link, "Example.com/docs"},
        {"https://www./ab", ItemKind::link, "www./ab"}, // "www." stays rather than leaving no name
        {"https://example.com/a/b?q=1&r=2#frag", ItemKind::link, "example.com/a/b"},
        {"https://user:secret@www.example.com:8080/docs/", ItemKind::link, "example.com/docs"},
        {"http://[::1]:8080/x", ItemKind::link, "[::1]/x"},
        {"https://de.wikipedia.org/wiki/Stra%C3%9Fe", ItemKind::link, "de.wikipedia.org/wiki/Stra\u00DFe"},
        {"https://example.com/a%0Ab", ItemKind::link, "example.com/a%0Ab"},
        {"https://example.com/" + repeated(eAcute, 70), ItemKind::link,
         "example.com/" + repeated(eAcute, 48)},
        {" \n\t\u3000 ", ItemKind::text, "Note"},
        {"\n\n  First line\nSecond line\n\n", ItemKind::text, "First line"},
        {"Title\r\nBody", ItemKind::text, "Title"},
        {"One\u2028Two", ItemKind::text, "One"},
        {fifty + "c\nmore", ItemKind::text, fifty.substr(0, 48) + "\u2026"},
        {repeated(eAcute, 30) + " " + repeated(eAcute, 30), ItemKind::text,
         repeated(eAcute, 30) + " " + repeated(eAcute, 17) + "\u2026"},
    };
    // Anything else is a note: these, with no line break and under fifty characters, are their own name.
    for (const std::string& text : std::initializer_list<std::string>{
             "www.example.com/x", "mailto:someone@example.com", "http:///path", "https://user@/x",
             "<https://example.com>", "https://example.com/a%zz", "http://[::1/x", "https://example.com:80a/",
             "https://example.com/a b", fifty}) {
        EXPECT_EQ(Names::classify(text), (Names::Classification{ItemKind::text, text, text})) << text;
    }
    for (const auto& [text, kind, name] : cases) {
        EXPECT_EQ(Names::classify(text), (Names::Classification{kind, name, Text::trimmed(text)}))
            << testing::PrintToString(text);
    }
}

TEST(NamesTest, TokensAndIDsAreRandomOverTheirAlphabet) {
    // Long enough that every letter shows up, so the look-alikes would too if they could.
    const std::string many = Names::token(20'000);
    EXPECT_EQ(many.find_first_not_of(Names::tokenAlphabet), std::string::npos);
    EXPECT_EQ(std::set<char>(many.begin(), many.end()).size(), 31u);
    // Chi-squared against 31 equal bins (30 degrees of freedom). A fair generator stays under 90
    // except about once in 10^8 runs; taking bytes modulo 31 without rejection scores near 280.
    constexpr int draws = 100'000;
    std::array<int, 31> counts{};
    for (int draw = 0; draw < draws; ++draw) {
        ++counts[Names::tokenAlphabet.find(Names::token(1).at(0))];
    }
    double statistic = 0;
    for (const int count : counts) {
        statistic += (count - draws / 31.0) * (count - draws / 31.0) / (draws / 31.0);
    }
    EXPECT_LT(statistic, 90.0) << testing::PrintToString(counts);

    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> ids;
    std::set<char> variants;
    for (int index = 0; index < 1000; ++index) {
        const std::string id = Names::newID();
        EXPECT_TRUE(std::regex_match(id, uuid)) << id;
        ids.insert(id);
        variants.insert(id.at(19));
    }
    EXPECT_EQ(ids.size(), 1000u);
    EXPECT_EQ(variants.size(), 4u);
}

TEST(NamesTest, SizeUsesDecimalUnits) {
    // Other sizes are checked as the panel words them.
    EXPECT_EQ(Names::size(1), "1 byte");
    EXPECT_EQ(Names::size(999'950), "1 MB");
    EXPECT_EQ(Names::size(std::numeric_limits<std::int64_t>::min()), "-9.22 EB");
}
