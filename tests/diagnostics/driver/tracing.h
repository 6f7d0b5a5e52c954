#pragma once
// The editor element tells settled paints only while tracing is on, and fresh highlighters take
// stream ids only then; one collector serves the whole test program.

#include "diagnostics/trace.h"

namespace orv::diagnostics::test {

inline void trace_on()
{
    static const bool installed = [] {
        trace::install(trace::make_fixtures("fixture.rs", std::nullopt), trace::Clock::now());
        return true;
    }();
    (void)installed;
}

}  // namespace orv::diagnostics::test
