// The transcendental functions the encoders compute with, made from IEEE
// basic operations (+ - * / and sqrt) and integer work on the bits alone.
// The C libraries of the systems we build for differ in the last place now
// and then, and some compute on the x87 unit in the caller's rounding mode;
// these give the same bits on every build and under every x87 control word.
// Each result is within one unit in the last place of the exact value;
// special arguments (zeros, infinities, NaN, out of range) give what the C
// functions give. The float overloads round the double result once, as
// <cmath>'s float overloads return float; integer arguments count as double.
#pragma once

#include <type_traits>

namespace vmath {

double exp(double x);
float exp(float x);
// Exact for integer x.
double exp2(double x);
float exp2(float x);
double log(double x);
float log(float x);
// Exact for powers of two.
double log2(double x);
float log2(float x);
// Exact for the powers of ten that a double holds exactly (up to 1e22).
double log10(double x);
float log10(float x);
// Exact for pow(2^k, integer), pow(x, 0), pow(x, 1), pow(x, 2) (x * x) and
// pow(x, 0.5) (sqrt(x)) for x >= 0.
double pow(double x, double y);
float pow(float x, float y);
double sin(double x);
float sin(float x);
double cos(double x);
float cos(float x);
double tanh(double x);
float tanh(float x);
double atan(double x);
float atan(float x);

// Mixed or integer arguments compute in double, as <cmath> does.
template <class X, class Y>
    requires(std::is_arithmetic_v<X> && std::is_arithmetic_v<Y> &&
             !(std::is_same_v<X, float> && std::is_same_v<Y, float>) &&
             !(std::is_same_v<X, double> && std::is_same_v<Y, double>))
double pow(X x, Y y) {
    return pow(static_cast<double>(x), static_cast<double>(y));
}

}  // namespace vmath
