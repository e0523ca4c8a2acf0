#pragma once
// The one writer of diagnostic lines on standard error. Every line goes through here, so
// none carries a remembered secret (core/secrets.hpp) and lines from several threads never
// interleave; scripts/check-style refuses any other way to standard error in src/.

#include <string_view>

namespace tolva {

// One line (a line feed is added) to standard error in one write, secrets redacted. Lines
// held by buffer_stderr_line go out first, so the order on standard error stays the order
// of the calls.
void write_stderr_line(std::string_view text);

// As write_stderr_line, but the line is held with others and written by the next
// flush_buffered_output() (or once enough has gathered): a burst of trace lines then costs
// a few writes instead of one write and flush each.
void buffer_stderr_line(std::string_view text);

// Writes everything held back for output: the buffered standard-error lines, and whatever
// the flushers registered here hold. Any thread; also run at normal exit. A program that
// ends with _Exit calls it first.
void flush_buffered_output();
// A holder of buffered output adds its own flush to flush_buffered_output(); it is called
// before the standard-error lines are written.
void register_output_flusher(void (*flush)());

}  // namespace tolva
