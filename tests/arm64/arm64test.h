/*
 * What the ARM64 test programs share. They are C without a runtime: the
 * import libraries of the build give them the system's functions, msvcrt's
 * string functions among them, and start.c is their entry point.
 *
 * Debian's ARM64 Wine reads a va_list from an ARM64 program wrongly, so
 * text is formatted with the variadic wsprintfA only, at each call.
 */
#ifndef ZVFMGR_ARM64TEST_H
#define ZVFMGR_ARM64TEST_H

#include <windows.h>

/* The program itself; its result is the process's exit code. */
int RunProgram(void);

/* The entry point (start.c). */
void Start(void);

/* Writes text to standard output as it is, unbuffered, so that what was
   written stays when the program crashes. */
static inline void Out(const char *text)
{
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)lstrlenA(text), &written, NULL);
}

#endif
