// The built-in elements' names, read from the library's table at compile
// time: programs that load the library as a host (the hostile-input runner,
// the Windows test programs) list the built-ins without linking any of the
// library's code, which the table's generators belong to.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include "flare/shapes.h"

namespace flare_test {

namespace detail {
template <std::size_t... I>
constexpr std::array<const char*, sizeof...(I)> builtInNames(std::index_sequence<I...>) {
    return {flare::kBuiltInShapes[I].name...};
}
}  // namespace detail

inline constexpr std::array<const char*, flare::kBuiltInShapeCount> kBuiltInNames =
    detail::builtInNames(std::make_index_sequence<flare::kBuiltInShapeCount>());

}  // namespace flare_test
