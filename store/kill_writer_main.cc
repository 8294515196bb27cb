// store_kill_writer DIR FIRST [COUNT]: opens the door file set in DIR
// (creating it, or rebuilding its keys, when open asks for that) and adds
// doors numbered FIRST, FIRST + 1, ... for ever (or COUNT of them, then
// closes the set), printing each door's name on its own line once Add has
// returned. The SIGKILL test kills it at a random moment and checks that
// every name printed is in the file; the sync test traces its system calls.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "store/base/file_system.h"
#include "store/door_file.h"

namespace {

template <size_t N>
void Set(std::array<char, N>& field, const std::string& text) {
  field.fill(' ');
  text.copy(field.data(), N);
}

int Fail(const char* what, const lintel::store::DoorFile& f) {
  std::fprintf(stderr, "store_kill_writer: %s: %d %.*s\n", what, f.ErrorCode(),
               static_cast<int>(f.ErrorText().size()), f.ErrorText().data());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using lintel::store::DoorFile;
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: store_kill_writer DIR FIRST [COUNT]\n");
    return 2;
  }
  const unsigned long count =
      argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 0;
  auto fs = lintel::store::NewPosixFileSystem(argv[1]);
  DoorFile f(*fs);
  f.Open();
  if (f.ErrorCode() == lintel::store::kFileNotFound) f.Create();
  if (f.ErrorCode() == lintel::store::kKeyFileMustBeRebuilt) f.RebuildKeys();
  if (f.ErrorCode() != 0) return Fail("open", f);
  const unsigned long first = std::strtoul(argv[2], nullptr, 10);
  for (unsigned long n = first; count == 0 || n < first + count; ++n) {
    const std::string name = "Kill " + std::to_string(n);
    f.ClearRecord();
    Set(f.D_NAME, name);
    Set(f.D_AUTHOR, "Author " + std::to_string(n % 7));
    Set(f.D_COMMTS.text(), "memo of " + name);
    f.Add();
    if (f.ErrorCode() != 0) return Fail("add", f);
    std::printf("%s\n", name.c_str());
    std::fflush(stdout);
  }
  f.Close();
  return f.ErrorCode() != 0 ? Fail("close", f) : 0;
}
