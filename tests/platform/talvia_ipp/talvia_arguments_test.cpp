// Every export that takes pointers judges them, and its length, once per call
// before it touches memory: null pointers give ipp_null_ptr_error, lengths
// below 1 ipp_size_error, and nothing is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "talvia_ipp.h"

namespace {

// One export wrapped so that the test can call it with good or null pointers and any length, with
// its name for failure messages.
struct Call {
    const char* name;
    // Runs the export with pointers p (each null when null is true) and length len.
    std::function<IppStatus(bool null, int len)> run;
};

// Shared operands and results, much longer than the length 5 used in the valid calls. Deinterleave
// needs the most input there, 2 * 5 = 10 floats.
float g_a[64], g_b[64], g_out[64];
int g_ia[64], g_ib[64];
short g_sa[64], g_sb[64];
Ipp32fc g_c[64];
// Both channel rows lie inside g_out, so a write through either of them shows up when g_out is
// compared.
float* g_rows[2] = {g_out, g_out + 32};
float g_value;
int g_index;

template <typename T>
T* maybe(bool null, T* p) {
    return null ? nullptr : p;
}

// Abs nulls both of its pointers; the other entries null a single operand or result, so that one
// pointer alone has to cause the error. The lambdas capture nothing and work on the globals, which
// fill() must set first.
std::vector<Call> element_wise_calls() {
    return {
        {"Abs", [](bool n, int len) { return ippsAbs_32f(maybe(n, g_a), maybe(n, g_out), len); }},
        {"Abs_I", [](bool n, int len) { return ippsAbs_32f_I(maybe(n, g_out), len); }},
        {"Pow34", [](bool n, int len) { return ippsPow34_32f(maybe(n, g_a), g_out, len); }},
        {"Sqr", [](bool n, int len) { return ippsSqr_32f(g_a, maybe(n, g_out), len); }},
        {"Sqr_I", [](bool n, int len) { return ippsSqr_32f_I(maybe(n, g_out), len); }},
        {"Sqrt_I", [](bool n, int len) { return ippsSqrt_32f_I(maybe(n, g_out), len); }},
        {"Cubrt", [](bool n, int len) { return ippsCubrt_32f(maybe(n, g_a), g_out, len); }},
        {"Add", [](bool n, int len) { return ippsAdd_32f(g_a, maybe(n, g_b), g_out, len); }},
        {"Add_I", [](bool n, int len) { return ippsAdd_32f_I(maybe(n, g_a), g_out, len); }},
        {"Sub", [](bool n, int len) { return ippsSub_32f(maybe(n, g_a), g_b, g_out, len); }},
        {"Sub_I", [](bool n, int len) { return ippsSub_32f_I(g_a, maybe(n, g_out), len); }},
        {"Mul", [](bool n, int len) { return ippsMul_32f(g_a, g_b, maybe(n, g_out), len); }},
        {"Mul_I", [](bool n, int len) { return ippsMul_32f_I(maybe(n, g_a), g_out, len); }},
        {"MulC", [](bool n, int len) { return ippsMulC_32f(maybe(n, g_a), 2.0f, g_out, len); }},
        {"MulC_I", [](bool n, int len) { return ippsMulC_32f_I(2.0f, maybe(n, g_out), len); }},
        {"Mul_32s_ISfs", [](bool n, int len) { return ippsMul_32s_ISfs(maybe(n, g_ia), g_ib, len, 1); }},
        {"Magnitude", [](bool n, int len) { return ippsMagnitude_32fc(maybe(n, g_c), g_out, len); }},
        {"MaxEvery_I", [](bool n, int len) { return ippsMaxEvery_32f_I(g_a, maybe(n, g_out), len); }},
        {"Threshold_LTVal_I", [](bool n, int len) { return ippsThreshold_LTVal_32f_I(maybe(n, g_out), len, 1, 2); }},
        {"Copy", [](bool n, int len) { return ippsCopy_32f(maybe(n, g_a), g_out, len); }},
        {"Move", [](bool n, int len) { return ippsMove_32f(g_a, maybe(n, g_out), len); }},
        {"Set", [](bool n, int len) { return ippsSet_32f(1.0f, maybe(n, g_out), len); }},
        {"Zero", [](bool n, int len) { return ippsZero_32f(maybe(n, g_out), len); }},
        {"Flip", [](bool n, int len) { return ippsFlip_32f(maybe(n, g_a), g_out, len); }},
        {"Copy_16s", [](bool n, int len) { return ippsCopy_16s(g_sa, maybe(n, g_sb), len); }},
        {"Zero_16s", [](bool n, int len) { return ippsZero_16s(maybe(n, g_sb), len); }},
        {"Deinterleave", [](bool n, int len) { return ippsDeinterleave_32f(maybe(n, g_a), 2, len, g_rows); }},
        {"AutoCorr", [](bool n, int len) { return ippsAutoCorr_32f(g_a, 8, maybe(n, g_out), len); }},
        {"Sum", [](bool n, int len) { return ippsSum_32f(maybe(n, g_a), len, &g_value, 0); }},
        {"DotProd", [](bool n, int len) { return ippsDotProd_32f(g_a, g_b, len, maybe(n, &g_value)); }},
        {"Max", [](bool n, int len) { return ippsMax_32f(g_a, len, maybe(n, &g_value)); }},
        {"Min", [](bool n, int len) { return ippsMin_32f(maybe(n, g_a), len, &g_value); }},
        {"MaxIndx", [](bool n, int len) { return ippsMaxIndx_32f(g_a, len, &g_value, maybe(n, &g_index)); }},
        {"MinIndx", [](bool n, int len) { return ippsMinIndx_32f(g_a, len, maybe(n, &g_value), &g_index); }},
    };
}

// Gives every array known values. It runs before each export because the valid call at the end of
// a round writes results, often into g_out. The constant 7 there makes a stray write easy to see.
void fill() {
    for (int i = 0; i < 64; ++i) {
        g_a[i] = 1.5f + i;
        g_b[i] = 0.5f * i;
        g_out[i] = 7.0f;
        g_ia[i] = g_ib[i] = i;
        g_sa[i] = g_sb[i] = static_cast<short>(i);
        g_c[i] = {1.0f, 2.0f};
    }
}

}  // namespace

// Each export goes through four refused calls, a check that g_out is unchanged, and then one valid
// call.
TEST(TalviaArguments, ElementWiseFunctionsRefuseNullPointersAndBadLengths) {
    for (const Call& call : element_wise_calls()) {
        fill();
        // Taken after fill() and before the first call, as the state that the refused calls must
        // leave behind.
        const std::vector<float> before(g_out, g_out + 64);
        // The length is valid here, so only the null pointer can be the reason for the error.
        EXPECT_EQ(call.run(true, 5), ipp_null_ptr_error) << call.name;
        // A null pointer wins over a bad length.
        EXPECT_EQ(call.run(true, 0), ipp_null_ptr_error) << call.name;
        EXPECT_EQ(call.run(false, 0), ipp_size_error) << call.name;
        EXPECT_EQ(call.run(false, -3), ipp_size_error) << call.name;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), g_out)) << call.name;
        // The same pointers with a valid length must succeed, which shows that the refusals came
        // from the bad argument and not from the rest of the setup. It has to follow the
        // comparison, as it may write to g_out.
        EXPECT_EQ(call.run(false, 5), ipp_no_error) << call.name;
    }
    // A missing channel row is a null pointer too.
    float* rows[2] = {g_out, nullptr};
    // The row table itself is valid and only its second entry is null, so the export has to look
    // at the rows as well. In the next call a channel count of 0 counts as a bad size.
    EXPECT_EQ(ippsDeinterleave_32f(g_a, 2, 4, rows), ipp_null_ptr_error);
    EXPECT_EQ(ippsDeinterleave_32f(g_a, 0, 4, g_rows), ipp_size_error);
    // An empty sum is still 0.
    g_value = 5.0f;
    // The preset 5 shows that the call stores the 0 itself, although it also reports the bad
    // length.
    EXPECT_EQ(ippsSum_32f(g_a, 0, &g_value, 0), ipp_size_error);
    EXPECT_EQ(g_value, 0.0f);
}

// Covers releases and set-ups given null, then transforms without a spec, and last transforms with
// a valid spec and a null buffer. Each stage leaves just one kind of argument to blame.
TEST(TalviaArguments, SetUpsTransformsAndReleasesRefuseNullPointers) {
    // 256 values suit both the order 8 real transform (2^8) and the MDCT set up for length 256.
    // The CCS spectrum holds 256 / 2 + 1 = 129 complex values, hence 258 floats.
    float data[256] = {}, ccs[258] = {};
    // Unlike free, releasing a null spec is reported as an error.
    EXPECT_EQ(ippsFFTFree_R_32f(nullptr), ipp_null_ptr_error);
    EXPECT_EQ(ippsFFTFree_C_32f(nullptr), ipp_null_ptr_error);
    EXPECT_EQ(ippsMDCTFwdFree_32f(nullptr), ipp_null_ptr_error);
    EXPECT_EQ(ippsFFTInitAlloc_R_32f(nullptr, 5, IPP_FFT_NODIV_BY_ANY, ippAlgHintNone), ipp_null_ptr_error);
    EXPECT_EQ(ippsFFTInitAlloc_C_32f(nullptr, 5, IPP_FFT_NODIV_BY_ANY, ippAlgHintNone), ipp_null_ptr_error);
    EXPECT_EQ(ippsMDCTFwdInitAlloc_32f(nullptr, 256, ippAlgHintNone), ipp_null_ptr_error);
    int bytes = 0;
    EXPECT_EQ(ippsFFTGetBufSize_C_32f(nullptr, &bytes), ipp_null_ptr_error);
    // Both buffers are valid, so the missing spec must be what is refused. The null work buffer
    // passed last is not the cause being tested.
    EXPECT_EQ(ippsFFTFwd_RToCCS_32f(data, ccs, nullptr, nullptr), ipp_null_ptr_error);
    EXPECT_EQ(ippsFFTInv_CToC_32f(data, data, data, data, nullptr, nullptr), ipp_null_ptr_error);
    EXPECT_EQ(ippsMDCTFwd_32f_I(data, nullptr, nullptr), ipp_null_ptr_error);
    IppsFFTSpec_R_32f* real = nullptr;
    // A real spec is needed from here on: with a null one, the calls below would fail for that
    // reason and prove nothing about the buffers.
    ASSERT_EQ(ippsFFTInitAlloc_R_32f(&real, 8, IPP_FFT_NODIV_BY_ANY, ippAlgHintNone), ipp_no_error);
    EXPECT_EQ(ippsFFTFwd_RToCCS_32f(nullptr, ccs, real, nullptr), ipp_null_ptr_error);
    EXPECT_EQ(ippsFFTFwd_RToCCS_32f(data, nullptr, real, nullptr), ipp_null_ptr_error);
    // The release must still succeed after the refused transforms, so they may not damage or free
    // the spec.
    EXPECT_EQ(ippsFFTFree_R_32f(real), ipp_no_error);
    IppsFFTSpec_C_32f* complex = nullptr;
    ASSERT_EQ(ippsFFTInitAlloc_C_32f(&complex, 5, IPP_FFT_NODIV_BY_ANY, ippAlgHintNone), ipp_no_error);
    EXPECT_EQ(ippsFFTGetBufSize_C_32f(complex, nullptr), ipp_null_ptr_error);
    // Only the second of the four data pointers is null. Order 5 means 32 points, well within the
    // 256 values.
    EXPECT_EQ(ippsFFTInv_CToC_32f(data, nullptr, data, data, complex, nullptr), ipp_null_ptr_error);
    EXPECT_EQ(ippsFFTFree_C_32f(complex), ipp_no_error);
    IppsMDCTFwdSpec_32f* mdct = nullptr;
    ASSERT_EQ(ippsMDCTFwdInitAlloc_32f(&mdct, 256, ippAlgHintNone), ipp_no_error);
    // The transform works in place, so this one pointer is both input and output.
    EXPECT_EQ(ippsMDCTFwd_32f_I(nullptr, mdct, nullptr), ipp_null_ptr_error);
    EXPECT_EQ(ippsMDCTFwdFree_32f(mdct), ipp_no_error);
}
