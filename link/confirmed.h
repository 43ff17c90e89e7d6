// The record of the program last confirmed on each board: the bytes a write
// that ended well put there, or that a read took from there. One file per
// board in the state directory's "boards" (host/state_dir.h), named by the
// board's key, written whole or not at all (a temporary file, fsync,
// rename). It knows only what this user's runs of the program did: not a
// write from another computer or by another tool, nor a board that lost its
// program.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "link/devices.h"

namespace lnk {

// The name a board's record goes by, for the device it is reached on: a
// serial device by its by-id name ("serial/by-id/NAME") where a link of
// roots' dev/serial/by-id leads to it, else by its real path; a board on
// the network by its address_key (link/device_lock.h). A name that is
// neither (no such file) stands as it is.
std::string board_key(const std::string& device, const device_roots& roots);
// The same under roots_from_environment().
std::string board_key(const std::string& device);

// The program last confirmed on the board on device, into program; false
// when there is no record of it (or none that can be trusted).
bool confirmed_program(const std::string& device, std::vector<uint8_t>& program);

// Records program, up to its first zero byte, as the one the board on
// device holds. False when the record cannot be kept: the first such
// failure of the run is told on standard error (record_told).
bool confirm_program(const std::string& device, std::span<const uint8_t> program);

// Whether a failure to keep a record has been told in this run.
extern std::atomic<bool> record_told;

// The directory of the records; empty when the state directory is not known.
std::string records_dir();

}  // namespace lnk
