// mp4tag_example: sets fields of an MP4 file's first tag row through the
// mp4tag_ exports of velacodec and commits them into the file, as a tag
// editor would. The build comparisons run it on copies of one file.
//   mp4tag_example file.mp4 name=value...
#include <cstdio>
#include <cstring>
#include <string>

#include "velacodec.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: mp4tag_example file.mp4 name=value...\n");
        return 2;
    }
    char error[64] = {};
    mp4tag_handle* tag = nullptr;
    if (mp4tag_open_a(&tag, argv[1], 1, error) != 0) {
        std::fprintf(stderr, "mp4tag_example: %s: %s\n", argv[1], error);
        return 1;
    }
    int status = 0;
    for (int i = 2; i < argc && status == 0; ++i) {
        const char* eq = std::strchr(argv[i], '=');
        if (!eq) {
            std::fprintf(stderr, "mp4tag_example: %s is not name=value\n", argv[i]);
            status = 2;
        } else if (mp4tag_set_value(tag, 0, std::string(argv[i], static_cast<size_t>(eq - argv[i])).c_str(), eq + 1, 0, error) != 0) {
            std::fprintf(stderr, "mp4tag_example: %s: %s\n", argv[i], error);
            status = 1;
        }
    }
    if (status == 0 && mp4tag_commit(tag, error) != 0) {
        std::fprintf(stderr, "mp4tag_example: commit: %s\n", error);
        status = 1;
    }
    mp4tag_close(tag);
    return status;
}
