/*
 * The start-up of the ARM64 test programs, which link no C runtime: the
 * image's entry point runs the program and ends the process with its
 * result.
 */
#include "arm64test.h"

void Start(void)
{
    ExitProcess((UINT)RunProgram());
}
