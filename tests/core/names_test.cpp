#include "core/names.h"

#include "core/text.h"
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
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

struct Expect {
    std::string input;
    std::string expected;
};

} // namespace

TEST(NamesTest, SafeFileName) {
    const std::vector<Expect> cases = {
        {"", "file"},
        {"\u3000\u2028", "file"},
        {"...", "file"},
        {"  Report.pdf \n", "Report.pdf"},
        {"/etc/passwd", "-etc-passwd"},
        {"12:30/notes", "12-30-notes"},
        {"tab\tin\u0007side\u200B", "tabinside"},
        {"\u202Etxt.exe", "txt.exe"},
        {"..double", "double"},
        {". word", " word"},
        // Control characters go before trimming, trimming before the dots.
        {"\u200B .word", "word"},
        {"name.", "name."},
        {"bad\xff name.txt", "bad\uFFFD name.txt"},
        // Over 200 characters: cut to 180 keeping the extension after the last dot.
        {repeated("a", 196) + ".txt", repeated("a", 196) + ".txt"},
        {repeated("b", 200), repeated("b", 200)},
        {repeated("b", 201), repeated("b", 180)},
        {repeated("a", 246) + ".txt", repeated("a", 180) + ".txt"},
        {"." + repeated("a", 250), repeated("a", 180)},
        {repeated("a", 250) + ".", repeated("a", 180)},
        {repeated("a", 100) + ".tar" + repeated("b", 100) + ".gz",
         repeated("a", 100) + ".tar" + repeated("b", 76) + ".gz"},
        {repeated("a", 200) + "." + repeated("x", 30), repeated("a", 180) + "." + repeated("x", 30)},
        {repeated(eAcute, 250), repeated(eAcute, 85)},
        // Then to 255 bytes, never splitting a character.
        {repeated(hiragana, 120) + ".txt", repeated(hiragana, 83) + ".txt"},
        {repeated("\u00E9", 250), repeated("\u00E9", 127)},
        {repeated(stackedE, 60) + ".md", repeated(stackedE, 36) + ".md"},
        {repeated("a", 100) + "." + repeated("x", 200), repeated("a", 54) + "." + repeated("x", 200)},
        {repeated("a", 20) + "." + repeated("x", 250), repeated("a", 20) + "." + repeated("x", 234)},
        {repeated("\xff", 300), repeated("\uFFFD", 85)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Names::safeFileName(c.input), c.expected) << testing::PrintToString(c.input);
    }
}

TEST(NamesTest, SafeFileNameAlwaysGivesAUsableComponent) {
    const std::vector<std::string> names = {
        "\xc0\xaf\xc0\xae\xc0\xae",
        std::string("nul\0inside", 10),
        repeated(":.", 300),
        "." + repeated(hiragana, 300) + "." + repeated(hiragana, 90),
        // One user-perceived character bigger than 255 bytes.
        "e" + repeated("\u0301", 200) + ".txt",
    };
    for (const auto& name : names) {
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
    struct Case {
        std::string name;
        std::vector<std::string> taken;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Photos", {}, "Photos"},
        {"Photos", {"Photos 2"}, "Photos"},
        {"Photos", {"Photos", "PHOTOS 2"}, "Photos 3"},
        {"Photos", {"Photos", "Photos 3"}, "Photos 2"},
        {"Notes.txt", {"Notes.txt"}, "Notes.txt 2"},
        {"\u00E4rger", {"\u00C4RGER", "\u00C4rger 2"}, "\u00E4rger 3"},
        {"\u039F\u0394\u039F\u03A3", {"\u03BF\u03B4\u03BF\u03C2"}, "\u039F\u0394\u039F\u03A3 2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Names::unique(c.name, c.taken), c.expected)
            << c.name << " among " << testing::PrintToString(c.taken);
    }
}

TEST(NamesTest, ClassifyRecognisesWebLinks) {
    const std::vector<Expect> cases = {
        {"https://example.com//", "example.com"},
        {"HTTPS://Example.com/docs/", "Example.com/docs"},
        {"https://www.example.com/some/long/path/that/goes/on/and/on/well/beyond/sixty/characters",
         "example.com/some/long/path/that/goes/on/and/on/well/beyond/s"},
        {"https://www./ab", "www./ab"}, // nothing but "www." stays rather than leaving no name
        {"https://example.com/a/b?q=1&r=2#frag", "example.com/a/b"},
        {"https://example.com?x=/y", "example.com"},
        {"https://user:secret@www.example.com:8080/docs/", "example.com/docs"},
        {"http://[::1]:8080/x", "[::1]/x"},
        {"https://de.wikipedia.org/wiki/Stra%C3%9Fe", "de.wikipedia.org/wiki/Stra\u00DFe"},
        {"https://example.com/%FF", "example.com/%FF"},
        {"https://example.com/a%0Ab", "example.com/a%0Ab"},
        {"https://example.com/" + repeated(eAcute, 70), "example.com/" + repeated(eAcute, 48)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Names::classify(c.input), (Names::Classification{ItemKind::link, c.expected, c.input}))
            << c.input;
    }
    EXPECT_EQ(Names::classify("\n  https://example.com/x \t\n"),
              (Names::Classification{ItemKind::link, "example.com/x", "https://example.com/x"}));
}

TEST(NamesTest, ClassifyTreatsAnythingElseAsANoteNamedAfterItsFirstLine) {
    const std::string fifty = repeated("a", 25) + " " + repeated("b", 24);
    struct Case {
        std::string text;
        std::string name;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"www.example.com/x", "www.example.com/x", "www.example.com/x"},
        {"mailto:someone@example.com", "mailto:someone@example.com", "mailto:someone@example.com"},
        {"http:///path", "http:///path", "http:///path"},
        {"https://user@/x", "https://user@/x", "https://user@/x"},
        {"https:/example.com", "https:/example.com", "https:/example.com"},
        {"<https://example.com>", "<https://example.com>", "<https://example.com>"},
        {"https://example.com/a%zz", "https://example.com/a%zz", "https://example.com/a%zz"},
        {"https://example.com/a{b}", "https://example.com/a{b}", "https://example.com/a{b}"},
        {"http://[::1/x", "http://[::1/x", "http://[::1/x"},
        {"https://example.com:80a/", "https://example.com:80a/", "https://example.com:80a/"},
        {"https://example.com/a b", "https://example.com/a b", "https://example.com/a b"},
        {" \n\t\u3000 ", "Note", ""},
        {"\n\n  First line\nSecond line\n\n", "First line", "First line\nSecond line"},
        {"Title\r\nBody", "Title", "Title\r\nBody"},
        {"One\u2028Two", "One", "One\u2028Two"},
        {"One\u0085Two", "One", "One\u0085Two"},
        {fifty, fifty, fifty},
        {fifty + "c\nmore", fifty.substr(0, 48) + "\u2026", fifty + "c\nmore"},
        {repeated(eAcute, 30) + " " + repeated(eAcute, 30),
         repeated(eAcute, 30) + " " + repeated(eAcute, 17) + "\u2026",
         repeated(eAcute, 30) + " " + repeated(eAcute, 30)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Names::classify(c.text), (Names::Classification{ItemKind::text, c.name, c.content}))
            << testing::PrintToString(c.text);
    }
}

TEST(NamesTest, TokenUsesOnlyTheAlphabet) {
    EXPECT_EQ(Names::token(0), "");
    // Long enough that every letter shows up, so the look-alikes would too if they could.
    const std::string many = Names::token(20'000);
    EXPECT_EQ(many.size(), 20'000u);
    EXPECT_EQ(many.find_first_not_of(Names::tokenAlphabet), std::string::npos);
    EXPECT_EQ(many.find_first_of("ilo01"), std::string::npos);
    EXPECT_EQ(std::set<char>(many.begin(), many.end()).size(), 31u);
    EXPECT_NE(Names::token(32), Names::token(32));
}

TEST(NamesTest, TokenCharactersAreUniform) {
    // Chi-squared against 31 equal bins (30 degrees of freedom). A fair generator stays under 90
    // except about once in 10^8 runs; taking bytes modulo 31 without rejection scores near 280.
    constexpr int draws = 100'000;
    std::array<int, 31> counts{};
    for (int draw = 0; draw < draws; ++draw) {
        const std::string one = Names::token(1);
        ASSERT_EQ(one.size(), 1u);
        const auto bin = Names::tokenAlphabet.find(one[0]);
        ASSERT_NE(bin, std::string_view::npos) << one;
        ++counts[bin];
    }
    const double expected = static_cast<double>(draws) / counts.size();
    double statistic = 0;
    for (const int count : counts) {
        statistic += (count - expected) * (count - expected) / expected;
    }
    EXPECT_LT(statistic, 90.0) << testing::PrintToString(counts);
}

TEST(NamesTest, NewIDIsARandomVersion4UUID) {
    std::set<std::string> ids;
    std::array<std::set<char>, 36> seen;
    for (int index = 0; index < 1000; ++index) {
        const std::string id = Names::newID();
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t position = 0; position < id.size(); ++position) {
            seen[position].insert(id[position]);
        }
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 1000u);
    for (std::size_t position = 0; position < seen.size(); ++position) {
        const std::string chars(seen[position].begin(), seen[position].end());
        if (position == 8 || position == 13 || position == 18 || position == 23) {
            EXPECT_EQ(chars, "-");
        } else if (position == 14) {
            EXPECT_EQ(chars, "4");
        } else if (position == 19) {
            EXPECT_EQ(chars, "89ab");
        } else {
            EXPECT_EQ(chars, "0123456789abcdef") << position;
        }
    }
}

TEST(NamesTest, SizeUsesDecimalUnits) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 kB"},
        {1249, "1.2 kB"},
        {1250, "1.3 kB"},
        {999'949, "999.9 kB"},
        {999'950, "1 MB"},
        {1'205'000'000, "1.21 GB"},
        {999'995'000'000'000'000, "1 EB"},
        {std::numeric_limits<std::int64_t>::max(), "9.22 EB"},
        {-1'500'000, "-1.5 MB"},
        {std::numeric_limits<std::int64_t>::min(), "-9.22 EB"},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(Names::size(bytes), expected) << bytes;
    }
}
