// lintel: the door catalogue. Takes no arguments but --help and --version.
#include <cstdio>
#include <cstring>

namespace {

constexpr char kUsage[] =
    "Usage: lintel [--help | --version]\n"
    "Keeps the catalogue of a bulletin board's doors in LN.DAT, LN.K01,\n"
    "LN.K02 and LN.MEM in the current directory. Run it without arguments\n"
    "in an 80 x 25 terminal.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("lintel 1.0");
    return 0;
  }
  if (argc > 1) {
    std::fprintf(stderr, "lintel: unexpected argument '%s'\n%s", argv[1],
                 kUsage);
    return 2;
  }
  return 0;
}
