#pragma once

// The allocator of a program that stays open all day with many worker threads.
//
// glibc gives each thread that allocates under contention an arena of its own and keeps what
// is freed there for later use; the large parses of the status page and of each gateway
// session, run on whichever worker is free, would leave their pages behind in many arenas,
// and a user who keeps the application open pays for them for good.

#include <cstdint>

namespace tolva {

// Fewer arenas and a fixed size above which blocks get pages of their own (returned when they
// are freed). Called first thing, before any thread starts; a setting the user made in the
// environment wins.
void configure_allocator();

// Hands the heap's freed pages back to the system a moment after a piece of work ends: many
// ends close together cost one trim, which runs on the blocking pool.
void release_freed_memory_soon();

// How many times freed pages have been handed back so far; waiting with the count one has
// seen returns once the next hand-back is done (tests and benchmarks wait on it).
std::uint64_t memory_releases();
void wait_for_memory_release(std::uint64_t seen);

}  // namespace tolva
