#pragma once
// The test commands of the smoke programs: `smoke_report` prints what a page reports as
// one line "smoke: {json}" on standard output, `smoke_stream` streams numbered messages
// over an output channel from a worker thread and then answers, `smoke_http_get` fetches
// a loopback address for a page whose own fetches may not go there.

#include "shell/shell.hpp"

namespace tolva {

// Answers the call when it names a test command (true), else leaves it to the table.
bool answer_smoke_command(Shell& app, PageInvoke& call);

}  // namespace tolva
