// Commits one title through the tag-editing exports and says nothing: every
// OS write it makes is one of the commit's, for tests that kill it at each.
// Usage: mp4tag_commit_tool FILE [TITLE]; no TITLE commits what was read.
#include "velacodec/mp4tag.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    mp4tag_handle* h = nullptr;
    char error[64] = {};
    if (mp4tag_open_a(&h, argv[1], 1, error) != 0) return 1;
    int result = argc > 2 ? mp4tag_set_value(h, 0, "title", argv[2], 0, error) : 0;
    if (result == 0) result = mp4tag_commit(h, error);
    mp4tag_close(h);
    return result == 0 ? 0 : 1;
}
