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

bool isLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

const std::string hiragana = "\u3042";
const std::string eAcute = "e\u0301";
// Seven bytes of UTF-8 in one user-perceived character, so 255 is not a multiple of it.
const std::string stackedE = "e\u0301\u0323\u0327";

} // namespace

TEST(NamesTest, SafeFileNameCleansShortNames) {
    struct Case {
        std::string name;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", "file"},
        {"   \t\n ", "file"},
        {"\u3000\u2028", "file"},
        {".", "file"},
        {"...", "file"},
        {"\u200B", "file"},
        {"Report.pdf", "Report.pdf"},
        {"  Report.pdf \n", "Report.pdf"},
        {"a/b:c", "a-b-c"},
        {"/etc/passwd", "-etc-passwd"},
        {"12:30/notes", "12-30-notes"},
        {"tab\tinside", "tabinside"},
        {"bell\u0007", "bell"},
        {"zero\u200Bwidth", "zerowidth"},
        {"soft\u00ADhyphen", "softhyphen"},
        {"\u202Etxt.exe", "txt.exe"},
        {".hidden", "hidden"},
        {"..double", "double"},
        {" .word", "word"},
        {". word", " word"},
        // Control characters go before trimming, trimming before the dots.
        {"\u200B .word", "word"},
        {"\t.word", "word"},
        {"name.", "name."},
        {"a.b.c", "a.b.c"},
        {eAcute + "t" + eAcute, eAcute + "t" + eAcute},
        {"\u3042\u3044.txt", "\u3042\u3044.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        EXPECT_EQ(Names::safeFileName(c.name), c.expected);
    }
}

TEST(NamesTest, SafeFileNameCutsLongNamesKeepingTheExtension) {
    struct Case {
        std::string label;
        std::string name;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"250 with .txt", repeated("a", 246) + ".txt", repeated("a", 180) + ".txt"},
        {"250 without dot", repeated("a", 250), repeated("a", 180)},
        {"exactly 200", repeated("a", 196) + ".txt", repeated("a", 196) + ".txt"},
        {"exactly 200 without dot", repeated("b", 200), repeated("b", 200)},
        {"201 without dot", repeated("b", 201), repeated("b", 180)},
        {"201 with .txt", repeated("a", 197) + ".txt", repeated("a", 180) + ".txt"},
        {"dot first counts as no extension", "." + repeated("a", 250), repeated("a", 180)},
        {"trailing dot is no extension", repeated("a", 250) + ".", repeated("a", 180)},
        {"last dot decides", repeated("a", 100) + ".tar" + repeated("b", 100) + ".gz",
         repeated("a", 100) + ".tar" + repeated("b", 76) + ".gz"},
        {"long extension is not shortened", repeated("a", 200) + "." + repeated("x", 30),
         repeated("a", 180) + "." + repeated("x", 30)},
        {"combining sequences by character", repeated(eAcute, 250), repeated(eAcute, 85)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Names::safeFileName(c.name), c.expected);
    }
}

TEST(NamesTest, SafeFileNameStaysWithin255Bytes) {
    struct Case {
        std::string label;
        std::string name;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"three-byte characters", repeated(hiragana, 120), repeated(hiragana, 85)},
        {"three-byte characters with extension", repeated(hiragana, 120) + ".txt",
         repeated(hiragana, 83) + ".txt"},
        {"non-ASCII extension kept", repeated(hiragana, 120) + "." + hiragana,
         repeated(hiragana, 83) + "." + hiragana},
        {"two-byte characters after the 180 cut", repeated("\u00E9", 250), repeated("\u00E9", 127)},
        {"clusters never split", repeated(stackedE, 60), repeated(stackedE, 36)},
        {"clusters never split with extension", repeated(stackedE, 60) + ".md",
         repeated(stackedE, 36) + ".md"},
        {"extension leaving room for the stem", repeated("a", 100) + "." + repeated("x", 200),
         repeated("a", 54) + "." + repeated("x", 200)},
        {"extension too long to keep", repeated("a", 20) + "." + repeated("x", 250),
         repeated("a", 20) + "." + repeated("x", 234)},
        {"invalid bytes count as U+FFFD", repeated("\xff", 300), repeated("\uFFFD", 85)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string safe = Names::safeFileName(c.name);
        EXPECT_EQ(safe, c.expected);
        EXPECT_LE(safe.size(), 255u);
    }
}

TEST(NamesTest, SafeFileNameAlwaysGivesAUsableComponent) {
    const std::vector<std::string> names = {
        "",
        "bad\xff\xfe name\xc0\xaf.txt",
        "\xc0\xaf\xc0\xae\xc0\xae",
        "..\xc0\xaf..",
        std::string("nul\0inside", 10),
        repeated("/", 300),
        repeated(":.", 300),
        repeated(eAcute, 400) + "." + repeated(eAcute, 100),
        "." + repeated(hiragana, 300) + "." + repeated(hiragana, 90),
        // One user-perceived character bigger than 255 bytes.
        "e" + repeated("\u0301", 200) + ".txt",
        "e" + repeated("\u0301", 200),
    };
    for (const auto& name : names) {
        SCOPED_TRACE(testing::PrintToString(name));
        const std::string safe = Names::safeFileName(name);
        EXPECT_FALSE(safe.empty());
        EXPECT_LE(safe.size(), 255u);
        EXPECT_TRUE(UTF8::isValid(safe));
        EXPECT_EQ(safe.find('/'), std::string::npos);
        EXPECT_EQ(safe.find(':'), std::string::npos);
        EXPECT_EQ(safe.find('\0'), std::string::npos);
        EXPECT_NE(safe.front(), '.');
        EXPECT_LE(Text::characterCount(safe), 200u);
        EXPECT_EQ(Names::safeFileName(safe), safe) << "not stable when applied again";
    }
}

TEST(NamesTest, SafeFileNameKeepsTextAroundInvalidBytes) {
    const std::string safe = Names::safeFileName("bad\xff name.txt");
    EXPECT_EQ(safe, "bad\uFFFD name.txt");
}

TEST(NamesTest, UniqueNumbersNamesTakenInAnyCase) {
    struct Case {
        std::string name;
        std::vector<std::string> taken;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Photos", {}, "Photos"},
        {"Photos", {"photos"}, "Photos 2"},
        {"Photos", {"Photos", "PHOTOS 2"}, "Photos 3"},
        {"Photos", {"Photos 2"}, "Photos"},
        {"Photos", {"Photos", "Photos 3"}, "Photos 2"},
        {"photos",
         {"Photos", "Photos 2", "Photos 3", "Photos 4", "Photos 5", "Photos 6", "Photos 7", "Photos 8",
          "Photos 9", "Photos 10"},
         "photos 11"},
        {"Notes.txt", {"Notes.txt"}, "Notes.txt 2"},
        {"Notes.txt", {"notes"}, "Notes.txt"},
        {"\u00C4rger", {"\u00E4rger"}, "\u00C4rger 2"},
        {"\u00E4rger", {"\u00C4RGER", "\u00C4rger 2"}, "\u00E4rger 3"},
        {"\u039F\u0394\u039F\u03A3", {"\u03BF\u03B4\u03BF\u03C2"}, "\u039F\u0394\u039F\u03A3 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " among " + testing::PrintToString(c.taken));
        EXPECT_EQ(Names::unique(c.name, c.taken), c.expected);
    }
}

TEST(NamesTest, ClassifyRecognisesWebLinks) {
    struct Case {
        std::string text;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"https://example.com", "example.com"},
        {"https://example.com/", "example.com"},
        {"https://example.com//", "example.com"},
        {"https://example.com/a", "example.com/a"},
        {"https://example.com/docs/", "example.com/docs"},
        {"http://example.com/a/b", "example.com/a/b"},
        {"HTTPS://Example.com/x", "Example.com/x"},
        {"https://www.example.com/some/long/path/that/goes/on/and/on/well/beyond/sixty/characters",
         "example.com/some/long/path/that/goes/on/and/on/well/beyond/s"},
        {"https://WWW.Example.com/x", "WWW.Example.com/x"},
        {"https://www2.example.com", "www2.example.com"},
        // Nothing but "www." stays as it is rather than leaving no name.
        {"https://www./ab", "www./ab"},
        {"https://example.com/a/b?q=1&r=2#frag", "example.com/a/b"},
        {"https://example.com/?q=1", "example.com"},
        {"https://example.com#top", "example.com"},
        {"https://example.com?x=/y", "example.com"},
        {"https://user:secret@www.example.com:8080/docs/", "example.com/docs"},
        {"https://a@b@example.com/", "example.com"},
        {"https://example.com:/x", "example.com/x"},
        {"http://[::1]:8080/x", "[::1]/x"},
        {"http://192.168.1.2:8000", "192.168.1.2"},
        {"https://de.wikipedia.org/wiki/Stra\u00DFe", "de.wikipedia.org/wiki/Stra\u00DFe"},
        {"https://de.wikipedia.org/wiki/Stra%C3%9Fe", "de.wikipedia.org/wiki/Stra\u00DFe"},
        {"https://example.com/my%20file", "example.com/my file"},
        {"https://example.com/%FF", "example.com/%FF"},
        {"https://example.com/a%0Ab", "example.com/a%0Ab"},
        {"https://example.com/" + repeated("p", 70), "example.com/" + repeated("p", 48)},
        {"https://example.com/" + repeated(eAcute, 70), "example.com/" + repeated(eAcute, 48)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto result = Names::classify(c.text);
        EXPECT_EQ(result.kind, ItemKind::link);
        EXPECT_EQ(result.name, c.name);
        EXPECT_EQ(result.content, c.text);
    }
}

TEST(NamesTest, ClassifyTreatsAnythingElseAsANote) {
    struct Case {
        std::string text;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"hello", "hello"},
        {"example.com", "example.com"},
        {"www.example.com/x", "www.example.com/x"},
        {"ftp://host/x", "ftp://host/x"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"file:///etc/hosts", "file:///etc/hosts"},
        {"http://", "http://"},
        {"http:///path", "http:///path"},
        {"https://user@/x", "https://user@/x"},
        {"https:example.com", "https:example.com"},
        {"https:/example.com", "https:/example.com"},
        {"1http://example.com", "1http://example.com"},
        {"<https://example.com>", "<https://example.com>"},
        {"https://example.com/a%2", "https://example.com/a%2"},
        {"https://example.com/a%zz", "https://example.com/a%zz"},
        {"https://example.com/%", "https://example.com/%"},
        {"https://example.com/a\"b", "https://example.com/a\"b"},
        {"https://example.com/a{b}", "https://example.com/a{b}"},
        {"https://example.com/a|b", "https://example.com/a|b"},
        {"https://example.com/a^b", "https://example.com/a^b"},
        {"https://example.com/a`b", "https://example.com/a`b"},
        {"https://example.com/a\\b", "https://example.com/a\\b"},
        {"https://exa<mple.com", "https://exa<mple.com"},
        {"https://example.com/\u0080", "https://example.com/\u0080"},
        {"http://[::1/x", "http://[::1/x"},
        {"http://[]/x", "http://[]/x"},
        {"https://example.com:80a/", "https://example.com:80a/"},
        {"https://example.com/a b", "https://example.com/a b"},
        {"https://example.com/\u3000x", "https://example.com/\u3000x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto result = Names::classify(c.text);
        EXPECT_EQ(result.kind, ItemKind::text);
        EXPECT_EQ(result.name, c.name);
        EXPECT_EQ(result.content, c.text);
    }
}

TEST(NamesTest, ClassifyNamesNotesAfterTheirFirstLine) {
    const std::string sixty = repeated("a", 30) + " " + repeated("b", 29);
    const std::string fifty = repeated("a", 25) + " " + repeated("b", 24);
    struct Case {
        std::string text;
        std::string name;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"", "Note", ""},
        {" \n\t\u3000 ", "Note", ""},
        {"First line\nSecond line", "First line", "First line\nSecond line"},
        {"\n\n  First line\nSecond line\n\n", "First line", "First line\nSecond line"},
        {"Title\r\nBody", "Title", "Title\r\nBody"},
        {"One\vTwo", "One", "One\vTwo"},
        {"One\fTwo", "One", "One\fTwo"},
        {"One\rTwo", "One", "One\rTwo"},
        {"One\u0085Two", "One", "One\u0085Two"},
        {"One\u2028Two", "One", "One\u2028Two"},
        {"One\u2029Two", "One", "One\u2029Two"},
        {"two words", "two words", "two words"},
        {fifty, fifty, fifty},
        {fifty + "c", fifty.substr(0, 48) + "\u2026", fifty + "c"},
        {sixty, sixty.substr(0, 48) + "\u2026", sixty},
        {sixty + "\nmore", sixty.substr(0, 48) + "\u2026", sixty + "\nmore"},
        {repeated(eAcute, 30) + " " + repeated(eAcute, 30),
         repeated(eAcute, 30) + " " + repeated(eAcute, 17) + "\u2026",
         repeated(eAcute, 30) + " " + repeated(eAcute, 30)},
        {"see https://example.com", "see https://example.com", "see https://example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const auto result = Names::classify(c.text);
        EXPECT_EQ(result.kind, ItemKind::text);
        EXPECT_EQ(result.name, c.name);
        EXPECT_EQ(result.content, c.content);
    }
}

TEST(NamesTest, ClassifyTrimsLinksToo) {
    const auto result = Names::classify("\n\n  https://example.com/x \t\n\n");
    EXPECT_EQ(result, (Names::Classification{ItemKind::link, "example.com/x", "https://example.com/x"}));
}

TEST(NamesTest, TokenUsesOnlyTheAlphabet) {
    EXPECT_EQ(Names::token(0), "");

    const std::string ten = Names::token(10);
    EXPECT_EQ(ten.size(), 10u);
    EXPECT_EQ(ten.find_first_not_of(Names::tokenAlphabet), std::string::npos) << ten;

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

TEST(NamesTest, NewIDIsAVersion4UUID) {
    constexpr int count = 1000;
    std::set<std::string> ids;
    std::array<std::set<char>, 36> seen;
    for (int index = 0; index < count; ++index) {
        const std::string id = Names::newID();
        SCOPED_TRACE(id);
        ASSERT_EQ(id.size(), 36u);
        for (std::size_t position = 0; position < id.size(); ++position) {
            if (position == 8 || position == 13 || position == 18 || position == 23) {
                EXPECT_EQ(id[position], '-');
            } else {
                EXPECT_TRUE(isLowerHex(id[position])) << position;
            }
            seen[position].insert(id[position]);
        }
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(count));
    // Every random nibble varies; the variant nibble keeps two random bits.
    for (std::size_t position = 0; position < seen.size(); ++position) {
        SCOPED_TRACE(position);
        if (position == 8 || position == 13 || position == 18 || position == 23 || position == 14) {
            EXPECT_EQ(seen[position].size(), 1u);
        } else if (position == 19) {
            EXPECT_EQ(seen[position].size(), 4u);
        } else {
            EXPECT_EQ(seen[position].size(), 16u);
        }
    }
}

TEST(NamesTest, SizeUsesDecimalUnits) {
    struct Case {
        std::int64_t bytes;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {12, "12 bytes"},
        {999, "999 bytes"},
        {1000, "1 kB"},
        {1234, "1.2 kB"},
        {1249, "1.2 kB"},
        {1250, "1.3 kB"},
        {10'000, "10 kB"},
        {999'949, "999.9 kB"},
        {999'950, "1 MB"},
        {999'999, "1 MB"},
        {1'000'000, "1 MB"},
        {1'050'000, "1.1 MB"},
        {3'400'000, "3.4 MB"},
        {999'950'000, "1 GB"},
        {1'200'000'000, "1.2 GB"},
        {1'205'000'000, "1.21 GB"},
        {1'250'000'000, "1.25 GB"},
        {1'000'000'000'000, "1 TB"},
        {1'000'000'000'000'000, "1 PB"},
        {999'995'000'000'000'000, "1 EB"},
        {1'000'000'000'000'000'000, "1 EB"},
        {std::numeric_limits<std::int64_t>::max(), "9.22 EB"},
        {-1, "-1 byte"},
        {-12, "-12 bytes"},
        {-1'500'000, "-1.5 MB"},
        {std::numeric_limits<std::int64_t>::min(), "-9.22 EB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(Names::size(c.bytes), c.expected);
    }
}
