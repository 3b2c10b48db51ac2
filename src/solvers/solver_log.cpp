#include "solvers/solver_log.h"

#include <iostream>
#include <utility>

namespace SDKVelto {
namespace {
SolverLogSink& Sink() {
  static SolverLogSink sink;
  return sink;
}
}  // namespace

void SolverLogError(const std::string& line) {
  if (Sink()) {
    Sink()(line);
    return;
  }
  // Until the process log takes these lines, standard error does.
  std::cerr << line << '\n';
}

SolverLogSink SetSolverLogSinkForTesting(SolverLogSink sink) {
  return std::exchange(Sink(), std::move(sink));
}

}  // namespace SDKVelto
