#include "program/printer.h"

namespace lintel::program {

std::string ShortName(std::string_view name, std::size_t width) {
  if (name.size() <= width) return std::string(name);
  constexpr std::string_view kCut = "...";
  std::string_view tail = name.substr(name.size() - (width - kCut.size()));
  // Start the tail at a folder boundary when the file's own name still
  // fits whole after it.
  const std::size_t last = name.rfind('/');
  const std::size_t own =
      last == std::string_view::npos ? name.size() : name.size() - last;
  const std::size_t slash = tail.find('/');
  if (slash != std::string_view::npos && own <= tail.size()) {
    tail.remove_prefix(slash);
  }
  return std::string(kCut) + std::string(tail);
}

}  // namespace lintel::program
