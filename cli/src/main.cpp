// veladec: decodes AAC (ADTS, ADIF, raw) and MP4 files to WAV, raw PCM or ADTS.
#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "aacdlib.h"
#include "decode.h"
#include "os/console.h"
#include "os/files.h"
#include "status.h"

using namespace veladec;

namespace {

// Fallback for argv[0]: main overwrites it before print_usage reads it for the usage and example
// lines.
const char* program_name = "veladec";

// Indexed by the file format; only 1 and 2 can be chosen, so raw PCM gets ".aif".
const char* const default_extension[6] = {"", ".wav", ".aif", ".au", ".au", ".pcm"};

// Reached from main for -h, for a missing input file and for an option value outside its listed
// range. This text goes to standard output, while main's other messages go to standard error.
void print_usage() {
    const char* p = program_name;
    status_printf(stdout, "\nUsage:\n");
    status_printf(stdout, "%s [options] infile.aac\n", p);
    status_printf(stdout, "Options:\n");
    status_printf(stdout, " -h    Shows this help screen.\n");
    status_printf(stdout, " -i    Shows info about the input file.\n");
    status_printf(stdout, " -a X  Write MPEG-4 AAC ADTS output file.\n");
    status_printf(stdout, " -t    Assume old ADTS format.\n");
    status_printf(stdout, " -o X  Set output filename.\n");
    status_printf(stdout, " -f X  Set output format. Valid values for X are:\n");
    status_printf(stdout, "        1:  Microsoft WAV format (default).\n");
    status_printf(stdout, "        2:  RAW PCM data.\n");
    status_printf(stdout, " -b X  Set output sample format. Valid values for X are:\n");
    status_printf(stdout, "        1:  16 bit PCM data (default).\n");
    status_printf(stdout, "        2:  24 bit PCM data.\n");
    status_printf(stdout, "        3:  32 bit PCM data.\n");
    status_printf(stdout, "        4:  32 bit floating point data.\n");
    status_printf(stdout, "        5:  64 bit floating point data.\n");
    status_printf(stdout, " -s X  Force the samplerate to X (for RAW files).\n");
    status_printf(stdout, " -l X  Set object type. Supported object types:\n");
    status_printf(stdout, "        1:  Main object type.\n");
    status_printf(stdout, "        2:  LC (Low Complexity) object type.\n");
    status_printf(stdout, "        4:  LTP (Long Term Prediction) object type.\n");
    status_printf(stdout, "        23: LD (Low Delay) object type.\n");
    status_printf(stdout, " -d    Down matrix 5.1 to 2 channels\n");
    status_printf(stdout, " -w    Write output to stdio instead of a file.\n");
    status_printf(stdout, " -g    Disable gapless decoding.\n");
    status_printf(stdout, " -q    Quiet - suppresses status messages.\n");
    status_printf(stdout, "Example:\n");
    status_printf(stdout, "       %s infile.aac\n", p);
    status_printf(stdout, "       %s infile.mp4\n", p);
    status_printf(stdout, "       %s -o outfile.wav infile.aac\n", p);
    status_printf(stdout, "       %s -w infile.aac > outfile.wav\n", p);
    status_printf(stdout, "       %s -a outfile.aac infile.aac\n", p);
}

// The first blank-delimited word as atoi reads it; `fallback` when the
// argument holds nothing but blanks.
int number_argument(const char* text, int fallback) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' || *text == '\f') ++text;
    // A word that is not a number is not caught here: atoi turns "abc" into 0, which the range
    // checks of -f, -b and -l then answer with the help screen.
    if (!*text) return fallback;
    return std::atoi(text);
}

// An MP4 file starts with a box whose first four bytes are its size and whose next four are its
// type, so bytes 4 to 7 decide. A file shorter than 8 bytes gives false and goes to the AAC
// decoder. `opened` lets main tell "cannot be opened" from "not MP4", as both return false.
bool has_ftyp(const std::string& name, bool& opened) {
    std::FILE* f = std::fopen(name.c_str(), "rb");
    opened = f != nullptr;
    if (!f) return false;
    unsigned char head[8] = {};
    size_t n = std::fread(head, 1, 8, f);
    std::fclose(f);
    return n == 8 && std::memcmp(head + 4, "ftyp", 4) == 0;
}

}  // namespace

// Parses the options into one decode_options record, settles the output name, picks the MP4 or AAC
// decoder by the file's content and reports the speed. It returns 1 after the help screen, a file
// that does not open or a failed decode, and 0 otherwise.
int main(int argc, char* argv[]) {
    aacdlib_get_capabilities();
    // argc may be 0, and argv[0] is then null.
    if (argc > 0 && argv[0]) program_name = argv[0];
    // Standard output carries PCM (-w) as well as text: the same bytes on every system.
    os::set_binary(stdout);

    // A null flag pointer makes getopt_long return the last field, so a long option lands in the
    // same case as its short letter. The zero entry ends the table.
    static const option long_options[] = {
        {"help", no_argument, nullptr, 'h'},          {"info", no_argument, nullptr, 'i'},
        {"adtsout", required_argument, nullptr, 'a'}, {"oldformat", no_argument, nullptr, 't'},
        {"outfile", required_argument, nullptr, 'o'}, {"format", required_argument, nullptr, 'f'},
        {"bits", required_argument, nullptr, 'b'},    {"samplerate", required_argument, nullptr, 's'},
        {"objecttype", required_argument, nullptr, 'l'}, {"downmix", no_argument, nullptr, 'd'},
        {"stdio", no_argument, nullptr, 'w'},         {"quiet", no_argument, nullptr, 'q'},
        {nullptr, 0, nullptr, 0}};

    decode_options o;
    bool output_given = false, help = false;
    int c;
    // A colon marks a letter that takes an argument in optarg. When an option is repeated, the
    // later value overwrites the earlier one.
    while ((c = getopt_long(argc, argv, "o:a:s:f:b:l:wgdhitq", long_options, nullptr)) != -1) {
        switch (c) {
            case 'o':
                o.output_name = optarg;
                output_given = true;
                break;
            case 'a':
                o.adts_name = optarg;
                o.adts_output = true;
                break;
            case 's': o.default_sample_rate = number_argument(optarg, 0); break;
            case 'l':
                o.default_object_type = number_argument(optarg, 2);
                // A bad value sets `help` instead of returning at once, so the options after it
                // are still parsed before the usage text is printed.
                if (o.default_object_type != 1 && o.default_object_type != 2 && o.default_object_type != 4 &&
                    o.default_object_type != 23)
                    help = true;
                break;
            case 'f':
                o.file_format = number_argument(optarg, 1);
                // This range also keeps file_format a valid index into default_extension below.
                if (o.file_format < 1 || o.file_format > 2) help = true;
                break;
            case 'b':
                o.output_format = number_argument(optarg, 1);
                // The upper bound matters later too: the MP4 decoder narrows this value to
                // uint8_t.
                if (o.output_format < 1 || o.output_format > 5) help = true;
                break;
            case 'w': o.to_stdout = true; break;
            case 'g': o.no_gapless = true; break;
            case 'd': o.down_matrix = true; break;
            case 'h': help = true; break;
            case 'i': o.info_only = true; break;
            case 't': o.old_adts = true; break;
            case 'q': quiet_flag = 1; break;
            default: break;  // getopt_long has reported it
        }
    }

    // Sent to standard error so that it does not mix with PCM on standard output under -w.
    status_printf(stderr, "veladec %s, AAC and MP4 audio decoder\n\n", VELADEC_VERSION);
    // After the loop optind is the index of the first argument that is not an option; at argc
    // there is no input file.
    if (optind >= argc || help) {
        print_usage();
        return 1;
    }
    // Done after the loop, so -w overrides -f whichever came first on the command line.
    if (o.to_stdout) o.file_format = 2;
    o.input_name = argv[optind];
    const uint32_t start = os::tick_count();

    // -w also wins over -o. Without either, the extension is swapped: "song.aac" in format 1
    // becomes "song.wav". A name without a dot gives npos, for which substr keeps the whole name,
    // so "song" becomes "song.wav" too.
    if (o.to_stdout) {
        o.output_name = "-";
    } else if (!output_given) {
        size_t dot = o.input_name.rfind('.');
        o.output_name = o.input_name.substr(0, dot) + default_extension[o.file_format];
    }

    bool opened = false;
    // The extension plays no part in this choice. has_ftyp closes its handle again, and the
    // decoder gets the name, not an open file.
    bool mp4 = has_ftyp(o.input_name, opened);
    if (!opened) {
        status_printf(stderr, "Error opening file: %s\n", o.input_name.c_str());
        return 1;
    }
    float song_length = 0;
    decode_status result = mp4 ? decode_mp4_file(o, song_length) : decode_aac_file(o, song_length);
    // A decode that failed is the program's failure, whether or not -q kept its message quiet.
    if (result != decode_status::ok) return 1;
    if (o.info_only) return 0;

    // The tick counter wraps: the difference is taken modulo 2^32.
    const double elapsed = static_cast<uint32_t>(os::tick_count() - start) * 0.001;
    set_console_title("veladec");
    // A 240 second song decoded in 4 seconds shows as 60.00x. An elapsed time of 0 prints 0.00x
    // instead of dividing by it.
    status_printf(stderr, "Decoding %s took: %5.2f sec. %5.2fx real-time.\n", o.input_name.c_str(), elapsed,
                  elapsed > 0 ? song_length / elapsed : 0.0);
    return 0;
}
