/*
 * Hands control to the shell's run function, which never comes back.
 */
#include "lib/run.h"

int main() {
    orvane::run();
}
