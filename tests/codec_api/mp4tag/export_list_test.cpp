// libvelacodec.so exports the tag-editing family under the names callers
// link against, and nothing outside the library's export families.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "test_support/process.h"

namespace {

// Runs nm over the built library, gathers its defined dynamic symbols into a set and checks that
// set both ways. Each name listed here must be in it, and each name in it must carry a family
// prefix or be the one mangled symbol. The table holds unmangled names, so a function built
// without C linkage fails the lookup.
const char* const mp4tag_exports[] = {
    "mp4tag_open_a", "mp4tag_open_w", "mp4tag_close", "mp4tag_query_chapter_count", "mp4tag_query_meta_count",
    "mp4tag_query_meta_name", "mp4tag_find_meta", "mp4tag_query_value_count", "mp4tag_query_value",
    "mp4tag_set_value", "mp4tag_set_value_nonusereditable", "mp4tag_add_value", "mp4tag_remove_meta",
    "mp4tag_remove_meta_all", "mp4tag_commit", "mp4tag_cover_query", "mp4tag_cover_set", "mp4tag_indexmap_query",
    "mp4tag_indexmap_set",
};
// int (mp4tag_handle*, unsigned, unsigned) with C++ linkage.
const char mangled_usereditable[] = "_Z28mp4tag_is_field_usereditableP13mp4tag_handlejj";

}  // namespace

TEST(VelacodecExports, TagFamilyIsExportedWithItsLinkage) {
    VELA_REQUIRE_PROGRAM("nm");
    // Undefined symbols have no address column and would throw off the three-field reads below.
    auto r = test_support::run({"nm", "-D", "--defined-only", std::string(VELA_LIB_DIR) + "/libvelacodec.so"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> names;
    std::istringstream lines(r.out);
    std::string address, type, name;
    while (lines >> address >> type >> name) names.insert(name);
    for (const char* e : mp4tag_exports) EXPECT_TRUE(names.count(e)) << e;
    EXPECT_TRUE(names.count(mangled_usereditable));
    EXPECT_FALSE(names.count("mp4tag_is_field_usereditable"));
    const std::string families[] = {"aacdec_", "aacenc_", "mp4dec_", "mp4enc_", "mp4tag_"};
    for (const std::string& n : names) {
        bool known = n == mangled_usereditable;
        // rfind from position 0 can match at the start and nowhere else, which makes this a prefix
        // test.
        for (const std::string& f : families) known = known || n.rfind(f, 0) == 0;
        EXPECT_TRUE(known) << "unexpected export " << n;
    }
}
