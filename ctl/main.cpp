/*
 * Passes the process's arguments and standard streams to RunVelkorctl and returns its status.
 */
#include <iostream>

#include "ctl/velkorctl.h"

int main(int argc, char** argv) { return RunVelkorctl(argc, argv, std::cout, std::cerr); }
