// Fixed-length, blank-padded texts for the variables tests bind to fields.
#ifndef LINTEL_SCREEN_TESTING_FIXED_TEXT_H_
#define LINTEL_SCREEN_TESTING_FIXED_TEXT_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace lintel::screen {

// `text` blank-padded (or cut) to N characters.
template <std::size_t N>
std::array<char, N> Var(std::string_view text) {
  std::array<char, N> out;
  out.fill(' ');
  std::copy_n(text.begin(), std::min(text.size(), N), out.begin());
  return out;
}

template <std::size_t N>
std::string Str(const std::array<char, N>& a) {
  return std::string(a.begin(), a.end());
}

}  // namespace lintel::screen

#endif  // LINTEL_SCREEN_TESTING_FIXED_TEXT_H_
