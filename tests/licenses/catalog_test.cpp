/*
 * Follows a license catalog from JSON text to what can be shown: parsing, grouping components into
 * projects, joining the text of a license reference, splitting text into paragraphs, and loading
 * the same JSON from a gzip stream. One sample document serves the grouping, text and loading
 * tests, which refer to its components and licenses by their index from 0. Parsing and loading
 * return either a catalog or an error, so the tests check the result before they dereference it.
 */
#include "licenses/catalog.h"

#include <zlib.h>

#include <gtest/gtest.h>

namespace orv::licenses {
namespace {

// Components: alpha (MIT, notice N), beta, alpha again (MIT again with the same prefix, MIT with
// another prefix, notice N again and notice M), Alpha in capitals.
constexpr std::string_view sample = R"({
  "generator": "test", "inputHash": "00",
  "components": [
    {"name": "alpha", "version": "1", "website": "https://a", "source": "https://a/src", "description": "A",
     "licenses": [{"license": 0, "prefix": "Copyright A"}], "notices": ["N"], "provenance": ["x"]},
    {"name": "beta", "version": "", "website": "https://b", "source": "https://b/src", "description": "B",
     "licenses": [{"license": 1}], "notices": [], "themes": ["t"]},
    {"name": "alpha", "version": "2", "website": "https://a2", "source": "https://a2/src", "description": "A2",
     "licenses": [{"license": 0, "prefix": "Copyright A"}, {"license": 0, "prefix": "Copyright B"}],
     "notices": ["N", "M"]},
    {"name": "Alpha", "version": "3", "website": "https://c", "source": "https://c/src", "description": "C",
     "licenses": [{"license": 1, "prefix": "P", "suffix": "S"}], "notices": []}
  ],
  "licenses": [{"name": "MIT", "text": "mit text"}, {"name": "Zlib", "text": "zlib text"}]
})";

TEST(Catalog, GroupsComponentsByExactNameKeepingEachReferenceAndNoticeOnce)
{
    const auto catalog = parse_catalog(sample);
    ASSERT_TRUE(catalog) << catalog.error().message;
    const auto projects = build_projects(*catalog);
    // Must stop the test on a wrong count, because the lines below index up to projects[2].
    ASSERT_EQ(projects.size(), 3u);
    EXPECT_EQ(projects[0].components, (std::vector<std::size_t>{0, 2}));
    ASSERT_EQ(projects[0].licenses.size(), 2u);
    EXPECT_EQ(projects[0].licenses[0].prefix, "Copyright A");
    EXPECT_EQ(projects[0].licenses[1].prefix, "Copyright B");
    EXPECT_EQ(projects[0].notices, (std::vector<std::string>{"N", "M"}));
    EXPECT_EQ(projects[1].components, (std::vector<std::size_t>{1}));
    EXPECT_EQ(projects[2].components, (std::vector<std::size_t>{3}));  // case matters
}

TEST(Catalog, ReferenceTextJoinsTheNonEmptyParts)
{
    const auto catalog = parse_catalog(sample);
    ASSERT_TRUE(catalog);
    const struct {
        // The fields are prefix, suffix and license index, in that order, so {"P", "S", 1} means
        // P, then the Zlib text, then S. A blank line stands between parts, and an empty part adds
        // none.
        LicenseReference reference;
        std::string_view text;
    } cases[] = {
        {{"", "", 0}, "mit text"},
        {{"Copyright A", "", 0}, "Copyright A\n\nmit text"},
        {{"", "S", 1}, "zlib text\n\nS"},
        {{"P", "S", 1}, "P\n\nzlib text\n\nS"},
    };
    // The reference holds an index, not the license text, so it needs the catalog whose list that
    // index counts in.
    for (const auto& c : cases)
        EXPECT_EQ(c.reference.text(*catalog), c.text) << c.reference.prefix << "|" << c.reference.suffix;
}

// A run of blank lines makes one break, however long. Lines lose the blanks at both ends, the "\r"
// included, but keep the breaks between them: "a\r\n  b  " becomes "a\nb". Text of nothing but
// white space gives no paragraphs, not one empty one.
TEST(Catalog, Paragraphs)
{
    const struct {
        std::string_view text;
        std::vector<std::string> paragraphs;
    } cases[] = {
        {"a\r\n  b  \n\n\n c", {"a\nb", "c"}},          {"\n  \n\t\n", {}},           {"", {}},
        {"  one\n two \nthree\n", {"one\ntwo\nthree"}}, {"x\n\u00a0\ny", {"x", "y"}},  // a no-break space is white
                                                                                       // space too
    };
    for (const auto& c : cases)
        EXPECT_EQ(paragraphs(c.text), c.paragraphs) << c.text;
}

TEST(Catalog, RefusesDocumentsThatBreakTheFormat)
{
    const std::string component_without_version = R"({"components": [{"name": "a", "website": "w", "source": "s",
        "description": "d", "licenses": [{"license": 0}], "notices": []}], "licenses": [{"name": "n", "text": "t"}]})";
    // The control for the others: it differs from the text above by an empty version alone and
    // must parse. So the field is required but may be empty, and the refusal above comes from its
    // absence.
    const std::string empty_version = R"({"components": [{"name": "a", "version": "", "website": "w", "source": "s",
        "description": "d", "licenses": [{"license": 0}], "notices": []}], "licenses": [{"name": "n", "text": "t"}]})";
    // With one license in the list 0 is the sole valid index, so 1 is the first past the end.
    const std::string index_out_of_range = R"({"components": [{"name": "a", "version": "", "website": "w",
        "source": "s", "description": "d", "licenses": [{"license": 1}], "notices": []}],
        "licenses": [{"name": "n", "text": "t"}]})";
    const std::string negative_index = R"({"components": [{"name": "a", "version": "", "website": "w",
        "source": "s", "description": "d", "licenses": [{"license": -1}], "notices": []}],
        "licenses": [{"name": "n", "text": "t"}]})";
    const std::string number_as_name = R"({"components": [], "licenses": [{"name": 3, "text": "t"}]})";
    EXPECT_FALSE(parse_catalog(component_without_version));
    EXPECT_TRUE(parse_catalog(empty_version));
    EXPECT_FALSE(parse_catalog(index_out_of_range));
    EXPECT_FALSE(parse_catalog(negative_index));
    EXPECT_FALSE(parse_catalog(number_as_name));
    EXPECT_FALSE(parse_catalog(R"({"licenses": []})"));
    EXPECT_FALSE(parse_catalog("not json"));
}

TEST(Catalog, LoadsAGzipStreamAndRefusesADamagedOne)
{
    // The packed sample must fit in these 1024 bytes. If the sample outgrows them, deflate()
    // cannot return Z_STREAM_END and the test stops there.
    std::string packed(1024, '\0');
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own.
    ASSERT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The cast drops const because next_in may be declared without it; deflate() does not write to
    // its input.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(sample.data()));
    stream.avail_in = static_cast<uInt>(sample.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // Cuts the unused zero bytes, so the data ends where the gzip stream does. This has to come
    // before the span below, which a later resize could leave pointing at the wrong size or
    // memory.
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    const auto bytes = std::as_bytes(std::span(packed));
    const auto loaded = load_catalog(bytes);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->components.size(), 4u);
    // The first half still starts with a valid gzip header but lacks the end of the stream, so a
    // loader that took whatever it could unpack would be caught here.
    EXPECT_FALSE(load_catalog(bytes.first(bytes.size() / 2)));
    EXPECT_FALSE(load_catalog({}));
}

}  // namespace
}  // namespace orv::licenses
