// File name, stem and extension as the engine names exports and tests for
// ".pub" (not std::filesystem's rules).
#include <gtest/gtest.h>

#include "common/path_parts.hpp"

namespace korvane::path_parts {
namespace {

TEST(PathParts, NameStemAndExtension) {
    struct Case {
        const char* path;
        std::optional<std::string_view> name;
        std::string_view stem;
        std::optional<std::string_view> ext;
        bool pub;
    };
    const Case cases[] = {
        {"in/Flyer.v2.pub", "Flyer.v2.pub", "Flyer.v2", "pub", true},
        {"a.PUB", "a.PUB", "a", "PUB", true},
        {"b.Pub", "b.Pub", "b", "Pub", true},
        {"dir/.pub", ".pub", ".pub", std::nullopt, false},
        {"x.pub.bak", "x.pub.bak", "x.pub", "bak", false},
        {"README", "README", "README", std::nullopt, false},
        {"foo.", "foo.", "foo", "", false},
        {"..pub", "..pub", ".", "pub", true},
        {"a.pubx", "a.pubx", "a", "pubx", false},
        {"dir/sub/", "sub", "sub", std::nullopt, false},
        {"dir/name.pub/.", "name.pub", "name", "pub", true},
        {"/", std::nullopt, "", std::nullopt, false},
        {"dir/..", std::nullopt, "", std::nullopt, false},
        {"", std::nullopt, "", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto name = file_name(c.path);
        EXPECT_EQ(name, c.name);
        if (!name) continue;
        EXPECT_EQ(stem(*name), c.stem);
        EXPECT_EQ(extension(*name), c.ext);
        EXPECT_EQ(has_pub_extension(*name), c.pub);
    }
}

TEST(PathParts, ParentAndJoin) {
    EXPECT_EQ(parent("out/report.json"), "out");
    EXPECT_EQ(parent("report.json"), "");
    EXPECT_EQ(parent("/report.json"), "/");
    EXPECT_EQ(parent("/a//b/"), "/a");
    EXPECT_EQ(join("", "x"), "x");
    EXPECT_EQ(join("out", "x"), "out/x");
    EXPECT_EQ(join("out/", "x"), "out/x");
}

// ASCII letters only: other bytes, UTF-8 letters among them, compare as
// they are.
TEST(PathParts, EqualIgnoringCase) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"/in/Doc.pub", "/in/doc.pub", true},
        {"/in/DOC.PUB", "/IN/doc.pub", true},
        {"out/Sample.pdf", "out/sample.PDF", true},
        {"", "", true},
        {"doc.pub", "doc.pub ", false},
        {"doc.pub", "dob.pub", false},
        {"@", "`", false},    // the bytes before 'A' and 'a'
        {"[", "{", false},    // and after 'Z' and 'z'
        {"\xC3\x84", "\xC3\xA4", true},                  // Ä ä
        {"Zpr\xC3\xA1va.pdf", "ZPR\xC3\x81VA.PDF", true},  // Zpráva ZPRÁVA
        {"\xC5\x98\xC3\xAD\xC4\x8D", "\xC5\x99\xC3\x8D\xC4\x8C", true},  // Říč řÍČ
        {"\xC5\xB8", "\xC3\xBF", true},                  // Ÿ ÿ
        {"\xCE\x94\xCE\x86", "\xCE\xB4\xCE\xAC", true},  // ΔΆ δά
        {"\xD0\x81\xD0\x96", "\xD1\x91\xD0\xB6", true},  // ЁЖ ёж
        {"\xC3\x97", "\xC3\xB7", false},                 // × ÷ are no letters
        {"\xC4\xB0", "i", false},                          // İ stays itself
        {"\xC3\x84", "\xC3\xA5", false},                 // Ä å
        {"a\xFF", "A\xFF", true},                          // a byte that is not UTF-8, alike
        {"a\xFF", "a\xFE", false},                         // and unlike
        {"\xC3", "\xC3\x84", false},                      // a cut sequence is not the letter
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(equal_ignoring_case(c.a, c.b), c.equal);
        EXPECT_EQ(equal_ignoring_case(c.b, c.a), c.equal);
    }
}

TEST(PathParts, FitNameCutsTheHeadAtACharacterBoundary) {
    struct Case {
        const char* name;
        std::string head;
        std::string tail;
        std::size_t max_len;
        std::string expected;
    };
    const Case cases[] = {
        {"fits", "report", ".pdf", 10, "report.pdf"},
        {"cut to fit", "report", ".pdf", 8, "repo.pdf"},
        {"two-byte letters, cut between them", "a\u0416\u0416", ".x", 5, "a\u0416.x"},
        {"two-byte letter not split", "a\u0416\u0416", ".x", 4, "a.x"},
        {"four-byte character not split", "\U0001F600\U0001F600", "", 7, "\U0001F600"},
        {"tail alone", "abc", "-img01.png", 10, "-img01.png"},
        {"tail longer than the limit", "abc", "-img01.png", 4, "-img01.png"},
        {"empty head", "", ".partial-42", 255, ".partial-42"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fit_name(c.head, c.tail, c.max_len), c.expected);
    }
}

}  // namespace
}  // namespace korvane::path_parts
