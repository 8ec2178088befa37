#include <cstdio>

int main() {
  std::fprintf(stderr, "vaultfair-releaser: not built yet\n");
  return 1;
}
