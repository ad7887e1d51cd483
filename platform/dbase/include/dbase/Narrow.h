#pragma once
// Narrowing in size arithmetic. Sizes are computed in std::uint64_t and checked against the
// file (or the limits of the format) before they index memory; narrow<T> then takes them to
// the type memory wants, asserting that the value fits, since on a 32-bit build a size_t
// holds less than a file's size. An assert, not an error: a value that does not fit here is
// a check the caller missed, never something a file may cause.
#include <cassert>
#include <type_traits>
#include <utility>

namespace dbase {

template <class To, class From> constexpr To narrow(From value)
{
    static_assert(std::is_integral_v<To> && std::is_integral_v<From>);
    assert(std::in_range<To>(value));
    return static_cast<To>(value);
}

} // namespace dbase
