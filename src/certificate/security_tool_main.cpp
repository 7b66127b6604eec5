// brelvo-security: the keychain tool (see certificate/security_tool.h).
#include <cstdio>
#include <string>
#include <vector>

#include "certificate/security_tool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto outcome = brelvo::certificate::security_tool::run(args);
  std::fwrite(outcome.out.data(), 1, outcome.out.size(), stdout);
  std::fwrite(outcome.err.data(), 1, outcome.err.size(), stderr);
  return outcome.status;
}
