// Entry point of the brelvo program.
#include <cstdio>

int main() {
  std::fputs("This build of Brelvo has only the headless mode; set BRELVO_HEADLESS_PORT.\n", stderr);
  return 1;
}
