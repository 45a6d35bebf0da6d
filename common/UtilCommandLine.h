#pragma once

// --help and --version for the programs that take no options. Plain C
// strings: the answer comes before anything else of the program runs.

// The package's name and version, e.g. "velqor-printer" and "1.0.0".
const char* PackageName();
const char* PackageVersion();

// When an argument is "--help" or "--version" (the first of them counts),
// prints szHelp or the line "<szProgram> (<package>) <version>" to standard
// output and returns true: the caller then ends with status 0 and does
// nothing else. Any other argument is left alone (false).
bool AnswerHelpOrVersion(int argc, char* argv[], const char* szProgram, const char* szHelp);
