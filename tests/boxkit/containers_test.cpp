// Shared texts, counted objects and lists with registered iterators.
#include <gtest/gtest.h>

#include "test_files.h"

using namespace boxkit;

// Handles copied from one another count their shares of a single block: two while both live, one
// after the first is deleted. A handle that was never assigned still gives an empty string, not
// null.
TEST(SharedString, CopiesShareOneBlockThatOutlivesTheFirstHandle) {
    shared_string never;
    EXPECT_STREQ(never.c_str(), "");
    EXPECT_TRUE(never.is_empty());
    // Allocated on the heap so that the first handle can be destroyed while its copy is still in
    // scope.
    auto* a = new shared_string("hello");
    shared_string b = *a;
    EXPECT_EQ(b.use_count(), 2u);
    delete a;
    EXPECT_STREQ(b.c_str(), "hello");
    EXPECT_EQ(b.use_count(), 1u);
    EXPECT_EQ(b.length(), 5u);
    shared_string embedded;
    embedded.assign_bytes("ab\0cd", 5);
    EXPECT_STREQ(embedded.c_str(), "ab");
}

// Iterators register with their node, so erasing through `second` also clears its copy `again`,
// while `other` on the neighbouring node stays usable.
TEST(TrackedList, ErasingANodeClearsEveryIteratorOnIt) {
    tracked_list<cover_node> list;
    auto first = list.push_back(cover_node{{1}, 0, 0});
    auto second = list.push_back(cover_node{{2}, 0, 0});
    auto again = second;
    auto other = first;
    list.erase(second);
    EXPECT_FALSE(second);
    EXPECT_FALSE(again);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->bytes[0], 1);
    EXPECT_EQ(list.size(), 1u);
    ++other;
    EXPECT_FALSE(other);
    list.push_back(cover_node{{3}, 1, 0});
    list.push_back(cover_node{{4}, 1, 0});
    // Three nodes are left here (1, 3 and 4). Erasing them also clears `first`, which has stood on
    // node 1 since the start.
    list.erase_range(list.first(), list.last());
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(first);
}

TEST(Array, AccessOutsideTheCountThrows) {
    array<uint32_t> a;
    a.resize_discard(2);
    EXPECT_EQ(boxkit_test::error_of([&] { (void)a[2]; }), "array access out of range");
    file_model m;
    m.rows.resize_keep(2);
    m.rows[1].set_value("title", shared_string("x"), true);
    m.rows[1].start = 5;
    // Growing must keep row 1 with its field and start of 5, and give row 2 no fields and a start
    // of 0.
    m.resize_rows(3);
    EXPECT_EQ(m.rows[1].field_count(), 1u);
    EXPECT_EQ(m.rows[1].start, 5u);
    EXPECT_EQ(m.rows[2].field_count(), 0u);
    EXPECT_EQ(m.rows[2].start, 0u);
    m.resize_rows(1);
    EXPECT_EQ(m.rows.size(), 1u);
}
