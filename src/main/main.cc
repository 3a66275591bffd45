#include <cstdio>
#include <iostream>

#include "main/commands.h"

int main(int argc, char** argv) {
  auto result = zefra::run(argc, argv);
  if (!result.ok()) {
    std::cout.flush();
    if (result.error().is_interrupted()) return zefra::kInterruptedStatus;
    std::cerr << "error: " << result.error().full_text() << '\n';
    std::cerr.flush();
    return 1;
  }
  std::cout.flush();
  return *result;
}
