// How the checks of the Windows program report, in the probe under Wine and
// in the raw MIDI check beside it: one line per check, "ok: ..." or
// "FAIL: ...", then a verdict; the exit code is the number of failed checks.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>

namespace check_lines {

inline int passes = 0;
inline int failures = 0;

inline void Check(bool ok, const std::string& what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
    std::fflush(stdout);
    ++(ok ? passes : failures);
}

// Below 100, which the programs answer a wrong call with.
inline int Verdict(const char* program)
{
    std::printf("%s: %d passed, %d failed\n", program, passes, failures);
    std::fflush(stdout);
    return std::min(failures, 99);
}

}  // namespace check_lines
