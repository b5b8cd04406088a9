// tarsino: turns a VORNIK listing into a CIF file.
#include <iostream>

int main(int argc, char** argv) {
  (void)argv;
  if (argc < 2) {
    std::cout << " Usage: tarsino name.lst\n";
    return 1;
  }
  std::cout << " tarsino: the listing converter is not available in this build\n";
  return 1;
}
