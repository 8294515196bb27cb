// lintel_screenshots DIR: writes the README's pictures of the program's
// screens into DIR (make screenshots).
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "app/testing/screenshots.h"

// Exits with 2 for a wrong argument count and 1 for a failed picture or write. DIR must exist
// already, as ofstream creates no directories.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lintel_screenshots DIR\n");
    return 2;
  }
  try {
    // All pictures are made before the first file is opened, so an exception while drawing leaves
    // DIR as it was.
    for (const lintel::app::Screenshot& s : lintel::app::TakeScreenshots()) {
      const std::string path = std::string(argv[1]) + "/" + s.file;
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << s.svg;
      if (!out.flush()) {
        std::fprintf(stderr, "lintel_screenshots: cannot write %s\n",
                     path.c_str());
        return 1;
      }
      std::printf("%s\n", path.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lintel_screenshots: %s\n", e.what());
    return 1;
  }
  return 0;
}
