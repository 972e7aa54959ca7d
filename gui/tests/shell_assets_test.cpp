// The page files built into the executable: each served byte for byte with
// its type, unknown paths refused, and the policy's script hashes matching the
// files (judged by python's hashlib and the brotli tool, not by our code).
#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "assets.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
namespace assets = korvane::shell::assets;

namespace {

// Walks the built page folder recursively and keys each regular file by its path relative to that
// folder, with forward slashes and a leading "/". For example, "<dir>/assets/app.js" becomes
// "/assets/app.js", the form load_asset is asked with. Folders and other non-regular entries are
// skipped, and the map keeps the keys sorted.
std::map<std::string, fs::path> built_page_files() {
    std::map<std::string, fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(KORVANE_PAGE_DIR)) {
        if (entry.is_regular_file())
            files["/" + fs::relative(entry.path(), KORVANE_PAGE_DIR).generic_string()] = entry.path();
    }
    return files;
}

// Splits at every separator and keeps empty pieces: "a;;b" gives "a", "", "b", and an empty text
// gives one empty piece. When find returns npos, next - pos wraps around, but substr clamps to the
// end of the text, so the last piece runs to the end.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    for (;;) {
        std::size_t next = text.find(sep, pos);
        parts.push_back(text.substr(pos, next - pos));
        if (next == std::string::npos) return parts;
        pos = next + 1;
    }
}

}  // namespace

TEST(ShellAssets, EveryBuiltFileIsServedByteForByteWithItsType) {
    const auto files = built_page_files();
    ASSERT_TRUE(files.count("/index.html"));
    // The table must hold exactly as many entries as there are files on disk. An entry with no
    // file behind it, or a file left out of the table, fails here before any per-file check runs.
    ASSERT_EQ(assets::asset_table().size(), files.size());
    const std::map<std::string, std::string> types = {
        {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},
        {".png", "image/png"},  {".svg", "image/svg+xml"},  {".json", "application/json"}};
    korvane::test::TempDir tmp;
    for (const auto& [path, file] : files) {
        SCOPED_TRACE(path);
        auto served = assets::load_asset(path);
        ASSERT_TRUE(served);
        const auto expected = korvane::test::read_file(file);
        EXPECT_EQ(served->bytes, std::string(expected.begin(), expected.end()));
        // Files whose extension is not in the map are compared only by their bytes; their type is
        // not checked.
        if (auto t = types.find(file.extension().string()); t != types.end()) {
            EXPECT_EQ(served->mime, t->second);
        }

        // The stored form is real Brotli: the brotli tool unpacks it too.
        for (const assets::Asset& a : assets::asset_table()) {
            // Only the table entry with the matching path is unpacked. The same two temporary
            // names are reused for every file, and -f lets brotli overwrite the previous output.
            if (a.path != path) continue;
            korvane::test::write_file(tmp / "packed.br", a.brotli);
            auto unpacked = korvane::test::run_command({"brotli", "-d", "-f", "-o", (tmp / "unpacked").string(),
                                                       (tmp / "packed.br").string()});
            ASSERT_EQ(unpacked.exit_code, 0) << unpacked.err;
            EXPECT_EQ(korvane::test::read_file(tmp / "unpacked"), expected);
        }
    }
    auto root = assets::load_asset("/");
    ASSERT_TRUE(root);
    // "/" must serve the same bytes as "/index.html". Dereferencing the second load relies on the
    // earlier assert that "/index.html" is among the built files.
    EXPECT_EQ(root->bytes, assets::load_asset("/index.html")->bytes);
}

TEST(ShellAssets, UnknownPathsAreNotFound) {
    // Each string differs from a served path in one way: no leading slash, a changed extension, a
    // trailing slash, upper case, a folder name, a dot segment, a doubled slash, a missing file or
    // a query. All must be refused, so the lookup may not normalise case, slashes or dot segments,
    // nor drop a query.
    for (const char* path : {"", "index.html", "/index.htm", "/index.html/", "/INDEX.HTML", "/assets",
                             "/assets/../index.html", "//index.html", "/assets/missing.js", "/index.html?x=1"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(assets::load_asset(path));
    }
}

TEST(ShellAssets, PageOriginIsSchemeAndHostExactly) {
    struct Case {
        const char* uri;
        bool on_page;
    };
    const Case cases[] = {
        {"korvane://localhost/index.html", true},
        {"korvane://localhost/assets/index-abc.js", true},
        {"korvane://localhost/", true},
        {"korvane://localhost", true},
        {"korvane://localhost?x=1", true},
        {"korvane://localhost#top", true},
        {"korvane://localhostX/", false},
        {"korvane://localhostX/index.html", false},
        {"korvane://localhost.example/index.html", false},
        {"korvane://localhost:8080/index.html", false},
        {"korvane://user@localhost/index.html", false},
        {"korvane://localhost@evil/index.html", false},
        {"korvane://LOCALHOST/index.html", false},
        {"korvanex://localhost/index.html", false},
        {"xkorvane://localhost/index.html", false},
        {"korvane:localhost/index.html", false},
        {"korvane:///localhost/index.html", false},
        {"https://localhost/index.html", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(assets::is_page_uri(c.uri), c.on_page);
    }
}

TEST(ShellAssets, PolicyListsOneMatchingHashPerScript) {
    const std::string policy(assets::content_security_policy());
    std::map<std::string, std::string> directives;
    // Each directive has its leading spaces stripped and is split at its first space into name and
    // value; a directive with no space maps to "". A name that appears twice keeps its later
    // value.
    for (std::string d : split(policy, ';')) {
        while (!d.empty() && d.front() == ' ') d.erase(0, 1);
        std::size_t space = d.find(' ');
        directives[d.substr(0, space)] = space == std::string::npos ? "" : d.substr(space + 1);
    }
    EXPECT_EQ(directives["default-src"], "'self'");
    EXPECT_EQ(directives["style-src"], "'self' 'unsafe-inline'");
    EXPECT_EQ(directives["img-src"], "'self' data:");
    EXPECT_EQ(directives["font-src"], "'self' data:");
    // connect-src is checked only for its start (rfind at position 0 means starts-with), so more
    // sources may follow "ipc:".
    EXPECT_EQ(directives["connect-src"].rfind("'self' ipc: ", 0), 0u);
    EXPECT_EQ(directives["object-src"], "'none'");
    EXPECT_EQ(directives["base-uri"], "'self'");
    EXPECT_EQ(directives["frame-ancestors"], "'none'");

    std::vector<std::string> sources = split(directives["script-src"], ' ');
    ASSERT_FALSE(sources.empty());
    EXPECT_EQ(sources.front(), "'self'");
    // After 'self', the listed hashes form a multiset, so their order does not matter, but a hash
    // that is listed twice or left out makes the comparison fail.
    std::multiset<std::string> listed(sources.begin() + 1, sources.end());

    std::multiset<std::string> expected;
    for (const auto& [path, file] : built_page_files()) {
        if (file.extension() != ".js") continue;
        auto digest = korvane::test::run_python(
            "import sys,hashlib,base64\n"
            "print(base64.b64encode(hashlib.sha256(open(sys.argv[1],'rb').read()).digest()).decode())",
            {file.string()});
        ASSERT_EQ(digest.exit_code, 0) << digest.err;
        // Python's print adds one newline; substr drops it before the digest is wrapped as
        // 'sha256-…'.
        expected.insert("'sha256-" + digest.out.substr(0, digest.out.size() - 1) + "'");
    }
    // There must be at least one script, so an empty policy list can never pass by matching an
    // empty expectation.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(listed, expected);
    // The hashes the code reports separately must be the same multiset as the ones written into
    // the policy.
    EXPECT_EQ(std::multiset<std::string>(assets::script_hashes().begin(), assets::script_hashes().end()), expected);
}
