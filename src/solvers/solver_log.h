// The one place the solvers write log lines. It goes to the process log; tests
// can capture the lines instead.
#pragma once

#include <functional>
#include <string>

namespace SDKVelto {

// Writes one error line ("Invalid index 21", ...) to the error log.
void SolverLogError(const std::string& line);

// Test hook: lines go to sink instead of the log while it is set; an empty
// function restores the log. Returns the previous sink.
using SolverLogSink = std::function<void(const std::string&)>;
SolverLogSink SetSolverLogSinkForTesting(SolverLogSink sink);

}  // namespace SDKVelto
