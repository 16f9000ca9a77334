// Reinterprets the bits of a value as another type of the same size, as
// std::bit_cast does. The compilers' builtin is used directly because not
// every standard library the core is built with provides std::bit_cast.
#pragma once

#include <type_traits>

namespace flare {

template <class To, class From>
constexpr To bitCast(const From& from) noexcept {
    static_assert(sizeof(To) == sizeof(From), "bitCast needs types of the same size");
    static_assert(std::is_trivially_copyable_v<To> && std::is_trivially_copyable_v<From>,
                  "bitCast needs trivially copyable types");
    return __builtin_bit_cast(To, from);
}

}  // namespace flare
