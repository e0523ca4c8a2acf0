#pragma once
// The two tasks every launch starts: the automatic gateway start, and the approval of the
// gateway's pending device-pairing requests that come from this machine.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "core/async.hpp"
#include "core/result.hpp"
#include "gateway/process_control.hpp"
#include "core/events.hpp"

namespace tolva {

// GatewayBootState: 0 not tried, 1 starting, 2 started, 3 failed; written only by the
// automatic start, once per launch.
enum : std::uint8_t { kBootNotTried = 0, kBootStarting = 1, kBootStarted = 2, kBootFailed = 3 };
std::atomic<std::uint8_t>& gateway_boot_state();

// Starts an installed gateway unless the user stopped it or something already listens on
// the port. Reports through the boot state, "tolva:gateway-starting" and standard error.
Task<void> auto_start_gateway(EventSink& events, GatewayControlOptions opts = {});

struct PairingApprovalOptions {
  std::chrono::milliseconds delay{1000};
  // Each run of the tool; it is told to give up after 3 s itself, this is the backstop.
  std::chrono::milliseconds tool_timeout{15000};
};

// Lists the pending pairing requests and approves those from this machine; every outcome goes
// to standard error only.
Task<void> auto_approve_loopback_devices(std::chrono::milliseconds tool_timeout = std::chrono::milliseconds(15000));
Task<void> auto_approve_devices_task(PairingApprovalOptions opts = {});

// True when the peer address of a pairing request is this machine: no address at all, or
// an address that parses as a loopback IP (127.0.0.0/8, ::1). Names such as "localhost" or
// "127.example.com" are not addresses and do not count.
bool is_local_pairing_address(std::string_view address);

// Start-up: both tasks on the scheduler, neither waited for.
void start_launch_tasks(EventSink& events);

// The command bodies.
Result<std::uint8_t> get_gateway_boot_state();
Result<bool> get_manual_stop();

}  // namespace tolva
