// Process entry of the Lumora desktop program.
#include "app/desktop_program.h"

int main(int argc, char** argv) {
#ifdef LUMORA_TEST_ATTACH
  return lumora::app::run_application(argc, argv, {.test_attach = true});
#else
  return lumora::app::run_application(argc, argv);
#endif
}
