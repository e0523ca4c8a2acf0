#pragma once
// Starting a child: everything it needs is prepared before the start, and the child side
// until exec runs on our memory (clone with CLONE_VM | CLONE_VFORK).

#include "core/process.hpp"
#include "core/process_child.hpp"
#include "core/result.hpp"

namespace tolva::detail {

// Starts the child of `kind` with the options' program, environment, folder and stdio;
// the error is the operating system's reason it could not start (exec's included).
Result<Child> start_child(const ProcessOptions& opts, Kind kind);

}  // namespace tolva::detail
