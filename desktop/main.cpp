// corvalen: the desktop program.
#include <iostream>

#include "desktop/calculation.h"
#include "desktop/startup.h"
#include "storage/secret.h"

int main(int argc, char** argv) {
  // Before anything can hold a passphrase: no core dump may carry it away.
  try {
    corvalen::disable_core_dumps();
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  // A calculation may still be running when the window closes; it must not meet destroyed
  // statics on its way out.
  corvalen::desktop::exit_process(corvalen::desktop::run_program(argc, argv));
}
