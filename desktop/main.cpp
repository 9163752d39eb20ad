// corvalen: the desktop program.
#include "desktop/startup.h"

int main(int argc, char** argv) { return corvalen::desktop::run_program(argc, argv); }
