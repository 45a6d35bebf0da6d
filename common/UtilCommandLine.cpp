/*
 * Compares whole arguments in order until one matches; the version line joins the caller's program
 * name with two build-time strings.
 */
#include "UtilCommandLine.h"

#include <cstdio>
#include <cstring>

// VELQOR_PACKAGE and VELQOR_VERSION come from the CMake project.
const char* PackageName()
{
    return VELQOR_PACKAGE;
}

const char* PackageVersion()
{
    return VELQOR_VERSION;
}

bool AnswerHelpOrVersion(int argc, char* argv[], const char* szProgram, const char* szHelp)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            // Printed as is: percent signs stay literal, and szHelp must bring its own final
            // newline.
            std::fputs(szHelp, stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s (%s) %s\n", szProgram, PackageName(), PackageVersion());
            return true;
        }
    }
    return false;
}
