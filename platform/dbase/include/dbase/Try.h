#pragma once
// Passing a failure on: in a function that returns a tl::expected, evaluate an expression
// that gives one and return its error at once when it failed.
//
//   HV_TRY(size, file.size());      // declares size, the value, or returns the error
//   HV_TRY_VOID(file.sync());       // the value (if any) is not wanted
#include <utility>

#include <tl/expected.hpp>

#define HV_TRY_JOIN2(a, b) a##b
#define HV_TRY_JOIN(a, b) HV_TRY_JOIN2(a, b)
#define HV_TRY_TEMP HV_TRY_JOIN(hvTryResult_, __LINE__)

#define HV_TRY(var, expr)                                        \
    auto HV_TRY_TEMP = (expr);                                   \
    if (!HV_TRY_TEMP)                                            \
        return ::tl::unexpected(std::move(HV_TRY_TEMP).error()); \
    auto var = std::move(*HV_TRY_TEMP)

#define HV_TRY_VOID(expr)                                            \
    do {                                                             \
        if (auto hvTryResult = (expr); !hvTryResult)                 \
            return ::tl::unexpected(std::move(hvTryResult).error()); \
    } while (false)
