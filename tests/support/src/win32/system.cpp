// Starting programs and finding them, on Windows. Standard input, output and
// error go through files in the temporary folder: no pipe can fill up while
// the child waits for the parent.
#include <windows.h>
#include <xmmintrin.h>

#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "system.h"
#include "test_support/file_limit.h"
#include "test_support/process.h"
#include "test_support/system.h"

namespace test_support {

namespace {

// One argument in the quoting that the C run time's parser undoes.
std::string quote(const std::string& a) {
    if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) return a;
    std::string out = "\"";
    size_t slashes = 0;
    for (char c : a) {
        if (c == '\\') { ++slashes; continue; }
        if (c == '"') out.append(slashes * 2 + 1, '\\');
        else out.append(slashes, '\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, '\\');
    return out + "\"";
}

HANDLE inheritable(const std::string& path, bool write) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Wine would start the Linux build's reference tools too, but they cannot
// read this system's paths: only Windows programs are run.
bool windows_program(const std::string& name) {
    char found[MAX_PATH];
    const DWORD n = SearchPathA(nullptr, name.c_str(), ".exe", MAX_PATH, found, nullptr);
    if (n == 0 || n >= MAX_PATH) return false;
    char magic[2] = {};
    std::ifstream(found, std::ios::binary).read(magic, 2);
    return magic[0] == 'M' && magic[1] == 'Z';
}

}  // namespace

run_result run(const std::vector<std::string>& argv, const std::string& input) {
    run_result r;
    if (argv.empty() || !windows_program(argv[0])) return r;
    temp_dir dir;
    const std::string in_path = dir.file("stdin"), out_path = dir.file("stdout"), err_path = dir.file("stderr");
    std::ofstream(in_path, std::ios::binary) << input;
    HANDLE in = inheritable(in_path, false), out = inheritable(out_path, true), err = inheritable(err_path, true);
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + quote(a);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    const bool started = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
                         CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    for (HANDLE h : {in, out, err})
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!started) return r;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    // The low byte, as a POSIX parent sees the status.
    r.status = static_cast<int>(code & 0xFF);
    r.out = slurp(out_path);
    // Diagnostics are text: the line ends of the C run time's text mode
    // become plain ones, as tests expect them everywhere.
    for (char c : slurp(err_path))
        if (c != '\r') r.err += c;
    return r;
}

char path_list_separator() { return ';'; }

// The reference tools of the Linux build are not Windows programs: their tests skip.
bool is_program(const std::string& folder, const std::string& name) {
    return !folder.empty() && windows_program(folder + "\\" + name);
}

int current_process_id() { return static_cast<int>(GetCurrentProcessId()); }

// Windows has no limit on the size of a process's files.
file_size_limit::file_size_limit(uint64_t) {}

file_size_limit::~file_size_limit() {}

bool file_size_limit::supported() { return false; }

memory_growth_limit::memory_growth_limit(uint64_t) {}

memory_growth_limit::~memory_growth_limit() {}

bool memory_growth_limit::supported() { return false; }

// The C run time keeps a copy of the environment beside the system's.
void set_env(const char* name, const std::string& value) {
    _putenv_s(name, value.c_str());
    SetEnvironmentVariableA(name, value.c_str());
}

void unset_env(const char* name) {
    _putenv_s(name, "");
    SetEnvironmentVariableA(name, nullptr);
}

std::string native_path(const std::string& path) {
    char full[MAX_PATH];
    const DWORD n = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    return n > 0 && n < MAX_PATH ? std::string(full, n) : path;
}

// Both units: the x87 control word and the SSE control register, whose
// exception mask bits sit in the same order as the FE_ flags, at bit 0 and
// bit 7.
void enable_fp_traps(int flags) {
    unsigned short cw = 0;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    cw = static_cast<unsigned short>(cw & ~(flags & FE_ALL_EXCEPT));
    __asm__ volatile("fldcw %0" : : "m"(cw));
    _mm_setcsr(_mm_getcsr() & ~(static_cast<unsigned>(flags & FE_ALL_EXCEPT) << 7));
}

int enabled_fp_traps() {
    unsigned short cw = 0;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return (~cw & FE_ALL_EXCEPT) | (~(_mm_getcsr() >> 7) & FE_ALL_EXCEPT);
}

}  // namespace test_support
