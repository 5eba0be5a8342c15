// Prints what loading the stream encoder library left behind: the PATH (the
// system's own, which it extends and LoadLibrary searches), and whether an
// own-engine open finds TalviaIPP.
#include <cstdio>
#include <string>

#include "os/environment.h"
#include "os/files.h"
#include "probe_job.h"
#include "velastream.h"

int main() {
    os::set_binary(stdout);
    std::string path;
    std::printf("%s\n", os::get_environment("PATH", &path) ? path.c_str() : "(unset)");
    StreamSettings s = probeJob();
    s.inputPath = "";
    s.outputPath = "";
    StreamEncoderState* h = aacStreamOpenEx(&s);
    std::printf("%s\n", h ? "open" : "refused");
    if (h) {
        aacStreamClose32(h);
        aacStreamDestroy32(h);
    }
    return 0;
}
