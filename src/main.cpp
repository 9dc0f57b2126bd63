#include <iostream>

#include "pacenet/build_info.h"

int main() {
  std::cout << "PacenetRelay " << PACENET_VERSION_TEXT << "\n";
  return 0;
}
