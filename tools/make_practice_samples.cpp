// Writes the fictional practice files into a folder: make_practice_samples FOLDER
#include <exception>
#include <iostream>

#include "tools/practice_samples.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_practice_samples FOLDER\n";
    return 2;
  }
  try {
    corvalen::practice::write_samples(argv[1]);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
