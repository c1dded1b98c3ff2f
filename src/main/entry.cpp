// The process entry: hands the arguments (without the program path) to the front end.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("dravik " DRAVIK_VERSION);
    return 0;
  }
  return 16;
}
