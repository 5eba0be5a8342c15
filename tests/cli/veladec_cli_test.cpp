// veladec as a process: usage, exit statuses, option handling, output naming
// and the failures of the output.
#include <filesystem>

#include "veladec_fixture.h"

using namespace veladec_test;
namespace fs = std::filesystem;

namespace {

// Compared with standard output as a whole, so any change to the program's help text, even in
// spacing, has to be made here too. The parameter p is the path the program was started with,
// which it prints in the usage line and in each example.
std::string usage_text(const std::string& p) {
    return "\nUsage:\n" + p + " [options] infile.aac\n" +
           "Options:\n"
           " -h    Shows this help screen.\n"
           " -i    Shows info about the input file.\n"
           " -a X  Write MPEG-4 AAC ADTS output file.\n"
           " -t    Assume old ADTS format.\n"
           " -o X  Set output filename.\n"
           " -f X  Set output format. Valid values for X are:\n"
           "        1:  Microsoft WAV format (default).\n"
           "        2:  RAW PCM data.\n"
           " -b X  Set output sample format. Valid values for X are:\n"
           "        1:  16 bit PCM data (default).\n"
           "        2:  24 bit PCM data.\n"
           "        3:  32 bit PCM data.\n"
           "        4:  32 bit floating point data.\n"
           "        5:  64 bit floating point data.\n"
           " -s X  Force the samplerate to X (for RAW files).\n"
           " -l X  Set object type. Supported object types:\n"
           "        1:  Main object type.\n"
           "        2:  LC (Low Complexity) object type.\n"
           "        4:  LTP (Long Term Prediction) object type.\n"
           "        23: LD (Low Delay) object type.\n"
           " -d    Down matrix 5.1 to 2 channels\n"
           " -w    Write output to stdio instead of a file.\n"
           " -g    Disable gapless decoding.\n"
           " -q    Quiet - suppresses status messages.\n"
           "Example:\n"
           "       " + p + " infile.aac\n"
           "       " + p + " infile.mp4\n"
           "       " + p + " -o outfile.wav infile.aac\n"
           "       " + p + " -w infile.aac > outfile.wav\n"
           "       " + p + " -a outfile.aac infile.aac\n";
}

TEST(VeladecCli, UsageAndExitStatuses) {
    // No arguments count as a request for help: the usage goes to standard output, the banner to
    // standard error, and the status is 1, not 0.
    auto none = veladec({});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, usage_text(veladec_path()));
    EXPECT_NE(none.err.find("veladec"), std::string::npos) << "banner";

    // Quiet also silences the help text that -h asks for, so the exit status is all that is left
    // to see.
    auto quiet = veladec({"-q", "-h"});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");

    // Values out of range set the help flag, whatever else is given.
    for (std::vector<std::string> args : {std::vector<std::string>{"-b", "9", "in.aac"}, {"-b", "0", "in.aac"},
                                          {"-l", "3", "in.aac"}, {"-f", "3", "in.aac"}, {"--bits=6", "in.aac"},
                                          {"in.aac", "-h"}}) {
        // None of these runs needs in.aac to exist, because the usage text is the whole of
        // standard output. The last case shows that -h counts even after the file name.
        auto r = veladec(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.out, usage_text(veladec_path())) << args[0];
    }

    // A file that cannot be opened is not a usage error: standard output stays empty and only
    // standard error explains the failure.
    auto missing = veladec({"/no/such/input.aac"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Error opening file: /no/such/input.aac\n"), std::string::npos);
    EXPECT_EQ(missing.out, "");

    // An unknown option is reported by the parser and otherwise ignored.
    auto unknown = veladec({"-x", "/no/such/input.aac"});
    // Reaching the open error shows that parsing went on past -x; had the option set the help
    // flag, the run would have ended with the usage text.
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("Error opening file"), std::string::npos);
}

// An object type the decoder does not take is refused while the options are
// read, with the usage text as before and a line naming what is decoded.
TEST(VeladecCli, ObjectTypesNotDecodedAreRefused) {
    const std::string line = "the decoder takes object types 1, 2, 4, 17 and 19.\n";
    for (const char* type : {"23", "3", "5"}) {
        // The input does not exist, so how far the run got can be read from standard error: a
        // refused type must end it before the "Error opening file" message.
        auto r = veladec({"-l", type, "/no/such/input.aac"});
        EXPECT_EQ(r.status, 1) << type;
        EXPECT_EQ(r.out, usage_text(veladec_path())) << type;
        EXPECT_NE(r.err.find(std::string("Error: object type ") + type + " is not decoded; " + line), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("Error opening file"), std::string::npos) << type;
    }
    for (const char* type : {"1", "2", "4", "17", "19"}) {
        auto r = veladec({"-l", type, "/no/such/input.aac"});
        EXPECT_EQ(r.err.find("not decoded"), std::string::npos) << type;
        // An accepted type passes the option check and fails only at the missing input, which is
        // why the exit status is not compared here.
        EXPECT_NE(r.err.find("Error opening file: /no/such/input.aac"), std::string::npos) << type;
    }
}

// An output that is the input file, by whatever name, is refused before
// anything is opened for writing: the input keeps every byte.
TEST(VeladecCli, OutputThatIsTheInputIsRefused) {
    VELADEC_FIXTURES(in);
    test_support::temp_dir dir;
    // The directory has to exist because the system resolves "sub/../same.m4a" one component at a
    // time and would fail at a missing "sub".
    fs::create_directories(dir.file("sub"));
    struct sameness {
        const char* name;
        std::string input;
        std::vector<std::string> args;  // the input's path goes last
    };
    // The file song.wav holds ADTS data under a .wav name, so the default output name worked out
    // for it is its own path.
    const std::string m4a = dir.file("same.m4a"), adts_wav = dir.file("song.wav"), aac = dir.file("song.aac");
    const std::vector<sameness> cases = {
        {"-o with the input's own name", m4a, {"-o", m4a}},
        {"-o through another spelling", m4a, {"-o", dir.file("sub/../same.m4a")}},
        {"-o through a hard link", m4a, {"-o", dir.file("linked.m4a")}},
        {"-o through a symbolic link", m4a, {"-o", dir.file("symlinked.m4a")}},
        {"ADTS named like its default output", adts_wav, {}},
        {"raw PCM over an ADTS input", aac, {"-f", "2", "-o", aac}},
        {"-a over the input", aac, {"-a", aac}},
        {"-a over an MP4 input", m4a, {"-i", "-a", dir.file("linked.m4a")}},
    };
    for (const sameness& c : cases) {
        // Both links must go first, since creating a link over an existing name throws. Making
        // them again after the copies ties them to the m4a file of this turn.
        fs::remove(dir.file("linked.m4a"));
        fs::remove(dir.file("symlinked.m4a"));
        // Fresh copies on every turn keep a case that did overwrite its input from spoiling the
        // ones after it.
        fs::copy_file(in->stereo_m4a, m4a, fs::copy_options::overwrite_existing);
        fs::copy_file(in->stereo_adts, adts_wav, fs::copy_options::overwrite_existing);
        fs::copy_file(in->stereo_adts, aac, fs::copy_options::overwrite_existing);
        fs::create_hard_link(m4a, dir.file("linked.m4a"));
        fs::create_symlink(m4a, dir.file("symlinked.m4a"));
        const bytes before = file_bytes(c.input);
        std::vector<std::string> args = c.args;
        args.push_back(c.input);
        auto r = veladec(args);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find("Error: the output file is the input file"), std::string::npos) << c.name << r.err;
        EXPECT_TRUE(file_bytes(c.input) == before) << c.name;
    }
    // An existing output that is another file is written as before.
    auto r = veladec({"-o", dir.file("song.wav"), dir.file("song.aac")});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(VeladecCli, OutputNaming) {
    VELADEC_FIXTURES(in);
    test_support::temp_dir dir;
    fs::create_directories(dir.file("dir.x"));
    struct naming {
        std::vector<std::string> args;
        std::string input, produced;
    };
    // The name is cut at the last dot of the whole path, so "two.dots.aac" loses only ".aac",
    // while "dir.x/plain" is cut inside the directory name and gives "dir.wav" next to that
    // directory. Raw output takes the extension ".aif", and "--out" works as a shortened
    // "--outfile".
    std::vector<naming> cases = {
        {{}, "song.aac", "song.wav"},
        {{"-f", "2"}, "song.aac", "song.aif"},
        {{}, "noext", "noext.wav"},
        {{}, "two.dots.aac", "two.dots.wav"},
        {{}, "dir.x/plain", "dir.wav"},
        {{"--outfile", "x.wav"}, "song.aac", "x.wav"},
        {{"--out", "y.wav"}, "song.aac", "y.wav"},
        {{"-b", "", "-o", "z.wav"}, "song.aac", "z.wav"},
    };
    for (const auto& c : cases) {
        fs::copy_file(in->stereo_adts, dir.file(c.input), fs::copy_options::overwrite_existing);
        std::vector<std::string> args = c.args;
        // Explicit output names are moved into the temporary directory; without this, x.wav would
        // land in the working directory of the test. Values such as "2" or "-o" do not end in
        // ".wav" and stay as they are.
        for (auto& a : args)
            if (a.size() > 4 && a.substr(a.size() - 4) == ".wav") a = dir.file(a);
        args.push_back(dir.file(c.input));
        auto r = veladec(args);
        EXPECT_EQ(r.status, 0) << c.input << r.err;
        EXPECT_TRUE(fs::exists(dir.file(c.produced))) << c.produced;
        // Several cases produce song.wav or start from song.aac, so a leftover output could make a
        // later existence check pass by mistake.
        fs::remove(dir.file(c.produced));
        fs::remove(dir.file(c.input));
    }
    // Options may follow the file name; an empty -b is -b 1 (16-bit output).
    fs::copy_file(in->stereo_adts, dir.file("late.aac"));
    auto r = veladec({dir.file("late.aac"), "-o", dir.file("late.wav"), "-b", " "});
    EXPECT_EQ(r.status, 0);
    auto wav = file_bytes(dir.file("late.wav"));
    ASSERT_GE(wav.size(), 44u);
    // Byte 34 of a plain 44-byte WAV header is the low byte of the bits per sample. The blank
    // given to -b has therefore selected 16-bit output.
    EXPECT_EQ(wav[34], 16);
    // Names far beyond 255 characters.
    std::string longdir = dir.file(std::string(200, 'd'));
    // Each part is 200 characters, within the usual limit of 255 for one name, while the whole
    // path passes 400. Only a fixed buffer for the full path would trip over it.
    fs::create_directories(longdir + "/" + std::string(200, 'e'));
    std::string deep = longdir + "/" + std::string(200, 'e') + "/in.aac";
    fs::copy_file(in->stereo_adts, deep);
    r = veladec({deep});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(longdir + "/" + std::string(200, 'e') + "/in.wav"));
    EXPECT_NE(r.err.find(deep + " file info:"), std::string::npos);
}

TEST(VeladecCli, OutputFailuresAreErrors) {
    VELADEC_FIXTURES(in);
    test_support::temp_dir dir;
    for (const std::string& input : {in->stereo_adts, in->stereo_m4a}) {
        // The directory "missing" is never created, so opening the output fails while the input
        // itself is fine. The absent "took:" line shows that a failed run does not report a
        // decoding time.
        auto cannot_create = veladec({"-o", dir.file("missing/out.wav"), input});
        EXPECT_EQ(cannot_create.status, 1) << input;
        EXPECT_NE(cannot_create.err.find("Error opening file: " + dir.file("missing/out.wav")), std::string::npos);
        EXPECT_EQ(cannot_create.err.find("took:"), std::string::npos);

        // Format 5 is a valid value for -b, so this is not the usage error: it is refused because
        // the default container is WAV, and before an output file is created.
        auto double_format = veladec({"-b", "5", "-o", dir.file("d.wav"), input});
        EXPECT_EQ(double_format.status, 1);
        EXPECT_NE(double_format.err.find("output sample format 5"), std::string::npos) << double_format.err;
        EXPECT_FALSE(fs::exists(dir.file("d.wav")));

        auto adts_missing = veladec({"-a", dir.file("missing/out.aac"), input});
        EXPECT_EQ(adts_missing.status, 1);
        EXPECT_NE(adts_missing.err.find("Error opening file: " + dir.file("missing/out.aac")), std::string::npos);

        // On Linux, /dev/full opens normally but fails every write for lack of space, so it
        // reaches the write errors that a missing directory cannot. Systems without the device
        // skip this part.
        if (fs::exists("/dev/full")) {
            for (auto args : {std::vector<std::string>{"-f", "2", "-o", "/dev/full"}, {"-a", "/dev/full"}}) {
                args.push_back(input);
                auto full = veladec(args);
                EXPECT_EQ(full.status, 1) << args[0];
                EXPECT_NE(full.err.find("Error writing file: /dev/full"), std::string::npos) << full.err;
            }
        }
        // A WAV file cannot go to standard output (its sizes could not be rewritten).
        auto wav_stdout = veladec({"-o", "-", input});
        // The refusal must come before any byte is written, or a program reading the pipe would
        // receive the start of a file.
        EXPECT_EQ(wav_stdout.status, 1);
        EXPECT_EQ(wav_stdout.out, "");
    }
}

}  // namespace
