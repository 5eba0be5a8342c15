// The TalviaIPP primitives, bound by name from the copy of libTalviaIPP.so that
// the module entry opened from the shared folder or, failing that, from the one
// the process already has or the system's search finds. The engine reaches
// every primitive through this table (talviaIpp()->ippsCopy_32f(...)); the
// opens refuse to run without it.
#pragma once
#include "talvia_ipp.h"

#define TALVIA_IPP_FUNCTIONS(X)                                                                        \
    X(ippsMDCTFwdInitAlloc_32f) X(ippsMDCTFwd_32f_I) X(ippsMDCTFwdFree_32f)                            \
    X(ippsFFTInitAlloc_R_32f) X(ippsFFTFwd_RToCCS_32f) X(ippsFFTFree_R_32f)                            \
    X(ippsFFTGetBufSize_C_32f) X(ippsFFTInitAlloc_C_32f) X(ippsFFTInv_CToC_32f) X(ippsFFTFree_C_32f)   \
    X(ippsDeinterleave_32f) X(ippsCopy_32f) X(ippsMove_32f) X(ippsSet_32f) X(ippsZero_32f)             \
    X(ippsFlip_32f) X(ippsCopy_16s) X(ippsZero_16s) X(ippsMul_32s_ISfs)                                \
    X(ippsAdd_32f) X(ippsAdd_32f_I) X(ippsSub_32f) X(ippsSub_32f_I) X(ippsMul_32f) X(ippsMul_32f_I)    \
    X(ippsMulC_32f) X(ippsMulC_32f_I) X(ippsSqr_32f) X(ippsSqr_32f_I) X(ippsAbs_32f) X(ippsAbs_32f_I)  \
    X(ippsPow34_32f) X(ippsMagnitude_32fc) X(ippsMaxEvery_32f_I) X(ippsThreshold_LTVal_32f_I)          \
    X(ippsSum_32f) X(ippsDotProd_32f) X(ippsMax_32f) X(ippsMin_32f) X(ippsMaxIndx_32f) X(ippsMinIndx_32f)

struct TalviaIppFunctions {
#define TALVIA_IPP_MEMBER(name) decltype(&::name) name;
    TALVIA_IPP_FUNCTIONS(TALVIA_IPP_MEMBER)
#undef TALVIA_IPP_MEMBER
};

// Opens the library at an absolute path or, when that path is refused or does
// not load, the library of the plain file name fallbackFile (when given)
// through the system's search, and binds every function of the table from it.
// On failure the previous binding is dropped and the reason kept for the opens.
bool talviaIppLoad(const char* libraryPath, const char* fallbackFile = nullptr);
// The bound table, or null when the library or one of its functions is missing.
const TalviaIppFunctions* talviaIpp();
// Why the table is missing (empty while it is bound).
const char* talviaIppError();
// The opens' check: prints the reason on standard error and returns false when unbound.
bool talviaIppRequire();
