#pragma once
// The one writer of diagnostic lines on standard error. Every line goes through here, so
// none carries a secret or a control byte (the outgoing filter, core/secrets.hpp) and lines from several threads never
// interleave; scripts/check-style refuses any other way to standard error in src/.

#include <string_view>

namespace tolva {

// One line (a line feed is added) to standard error in one write, filtered. Lines
// held by buffer_stderr_line go out first, so the order on standard error stays the order
// of the calls.
void write_stderr_line(std::string_view text);

// As write_stderr_line, but the line is held with others and written by the next
// flush_buffered_output() (or once enough has gathered): a burst of trace lines then costs
// a few writes instead of one write and flush each.
void buffer_stderr_line(std::string_view text);

// Writes everything held back for output: the buffered standard-error lines, and whatever
// the flushers registered here hold. Any thread; also run at normal exit (a program that
// never starts the scheduler may still end so).
void flush_buffered_output();
// The one way out of every program, the test programs included: writes what is held back
// (flush_buffered_output, standard output and error), runs the leak check where the build has one,
// and ends the process with `code` at once. No static is destroyed and no exit handler
// runs: the scheduler's threads and the blocking pool go on running tasks that use statics
// all over the program until the very end, and destroying those statics under them would
// crash on the way out. A static may therefore be of any type; a program must not return
// from main or call exit() once it has started work on those threads.
[[noreturn]] void end_process(int code);

// A holder of buffered output adds its own flush to flush_buffered_output(); it is called
// before the standard-error lines are written.
void register_output_flusher(void (*flush)());

}  // namespace tolva
