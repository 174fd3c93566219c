// An in-process packet driver for tests. It installs itself in the vector
// table like a resident driver, records every call with its registers, can
// refuse any call, takes frames that tests inject and hands them to the
// stack, and can host a scripted peer that answers every frame sent.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "pktdrv.h"

struct FakeDriverCall {
    PktRegisters in;    // registers as the stack passed them
    PktRegisters out;   // registers as the driver returned them
};

using FakeFrame = std::vector<uint8_t>;

struct FakeDriverOptions {
    unsigned vector = 0x60;
    uint8_t link_class = 1;                  // 1 Ethernet, 6 SLIP
    uint8_t station[6] = {0x02, 0x00, 0x0A, 0x0B, 0x0C, 0x0D};
    bool answers_driver_info = true;         // false: an older driver
};

// Installs the fake driver (and resets it); switches nothing else on.
void fake_driver_install(const FakeDriverOptions& options = FakeDriverOptions{});

// Takes the fake driver out of the vector table and forgets everything it
// recorded, its peer and its refusals.
void fake_driver_reset();

// Every call so far, oldest first.
const std::vector<FakeDriverCall>& fake_driver_calls();
// Calls of one function (AH) only.
std::vector<FakeDriverCall> fake_driver_calls_of(uint8_t function);

// The next `times` calls of function (AH) fail with carry set and the
// error code in DH.
void fake_driver_refuse(uint8_t function, int times, uint8_t error_code = 0x0A);

// Frames waiting to be received; delivered through the receive routine
// the next time the stack asks for frames.
void fake_driver_inject(const FakeFrame& frame);
size_t fake_driver_pending();

// Frames the driver accepted from the stack, oldest first.
std::vector<FakeFrame>& fake_driver_sent();
void fake_driver_clear_sent();

// A scripted peer: called for every frame the stack sends, after it has
// been recorded. It may inject answers.
void fake_driver_set_peer(std::function<void(const FakeFrame& frame)> peer);

// The receive routines currently registered, one per claimed type handle.
int fake_driver_claimed_types();
