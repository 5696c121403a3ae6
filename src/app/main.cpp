// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/program.h"

// Hands the arguments to runProgram and returns its exit code.
int main(int argc, char** argv) {
    return runProgram(argc, argv);
}
