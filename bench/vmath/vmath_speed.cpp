// Nanoseconds per call of each maths function, ours against the C
// library's, over arguments of the range the encoders use. Both run the same
// loop over the same arguments; the sum keeps the calls from being dropped.
//   bench_vmath [calls per function, default 4000000]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "vmath/vmath.h"

namespace {

// The time covers the loop, the addition and the call through a pointer as well as the function
// itself, equally for both sides, so for very cheap functions the ratio is drawn towards 1. The
// sum reaches sink only after the clock was read.
template <typename F>
double ns_per_call(const std::vector<double>& xs, int rounds, F&& f, double& sink) {
    const auto t0 = std::chrono::steady_clock::now();
    double s = 0.0;
    for (int r = 0; r < rounds; ++r)
        for (double x : xs) s += f(x);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    sink += s;
    return t * 1e9 / (static_cast<double>(xs.size()) * rounds);
}

// One table row. Arguments are drawn evenly between lo and hi, so a range such as 1e-6 to 1e9
// yields almost only large values.
struct Case {
    const char* name;
    double lo, hi;
    double (*ours)(double);
    double (*libm)(double);
};

// Wrappers fix one operand of pow, so that it fits the one-argument pointers in Case.
double pow_db(double x) { return vmath::pow(10.0, x); }
double libm_pow_db(double x) { return std::pow(10.0, x); }
double pow_43(double x) { return vmath::pow(x, 4.0 / 3.0); }
double libm_pow_43(double x) { return std::pow(x, 4.0 / 3.0); }
// The cast to float and the f suffix select the single-precision overload of the std functions;
// the result is widened again to fit Case. Both sides carry the same conversions.
double powf_q(double x) { return vmath::pow(static_cast<float>(x), 0.75f); }
double libm_powf_q(double x) { return std::pow(static_cast<float>(x), 0.75f); }
double powf_g(double x) { return vmath::pow(static_cast<float>(x), 0.02f); }
double libm_powf_g(double x) { return std::pow(static_cast<float>(x), 0.02f); }
double log10f_v(double x) { return vmath::log10(static_cast<float>(x)); }
double libm_log10f_v(double x) { return std::log10(static_cast<float>(x)); }
double exp2f_v(double x) { return vmath::exp2(static_cast<float>(x)); }
double libm_exp2f_v(double x) { return std::exp2(static_cast<float>(x)); }

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 4000000;
    // The pointer type of the fields picks the double version of an overloaded name. The
    // logarithms start above 0, where an infinite result would swamp the checksum.
    const Case cases[] = {
        {"exp", -50.0, 50.0, vmath::exp, ::exp},
        {"exp2", -50.0, 50.0, vmath::exp2, ::exp2},
        {"log", 1e-6, 1e9, vmath::log, ::log},
        {"log2", 1e-6, 1e9, vmath::log2, ::log2},
        {"log10", 1e-6, 1e9, vmath::log10, ::log10},
        {"pow(10, x)", -10.0, 10.0, pow_db, libm_pow_db},
        {"pow(x, 4/3)", 0.0, 8191.0, pow_43, libm_pow_43},
        {"sin", -3.2, 3.2, vmath::sin, ::sin},
        {"cos", -3.2, 3.2, vmath::cos, ::cos},
        {"tanh", -3.0, 3.0, vmath::tanh, ::tanh},
        {"atan", -10.0, 10.0, vmath::atan, ::atan},
        {"powf(x, 0.75)", 0.0, 1e5, powf_q, libm_powf_q},
        {"powf(x, 0.02)", 1.0, 1e9, powf_g, libm_powf_g},
        {"log10f", 1e-6, 1e9, log10f_v, libm_log10f_v},
        {"exp2f", -30.0, 30.0, exp2f_v, libm_exp2f_v},
    };
    // The fixed seed repeats the same arguments from run to run.
    std::mt19937_64 rng(1);
    double sink = 0.0;
    std::printf("%-16s %10s %10s %8s\n", "function", "ours ns", "libm ns", "ratio");
    for (const Case& c : cases) {
        std::uniform_real_distribution<double> u(c.lo, c.hi);
        std::vector<double> xs(4096);
        for (double& x : xs) x = u(rng);
        // Rounds up to whole passes over the 4096 arguments: 4000000 calls become 977 rounds, or
        // 4001792 calls. An argument of 0 still gives one round, so the division in ns_per_call
        // has a nonzero count.
        const int rounds = calls / 4096 + 1;
        // Alternate and keep the better of two runs each, against noise.
        double ours = 1e9, libm = 1e9;
        for (int k = 0; k < 2; ++k) {
            ours = std::min(ours, ns_per_call(xs, rounds, c.ours, sink));
            libm = std::min(libm, ns_per_call(xs, rounds, c.libm, sink));
        }
        std::printf("%-16s %10.2f %10.2f %8.2f\n", c.name, ours, libm, ours / libm);
    }
    // Printing the sum makes the results of the timed calls observable.
    std::printf("(checksum %g)\n", sink);
    return 0;
}
