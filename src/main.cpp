// Entry point. Until the application shell exists the program only says what it is.
#include <cstdio>

int main() {
  std::printf("Corvane PDF Tools %s\n", QLX_APP_VERSION);
  return 0;
}
