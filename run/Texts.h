#pragma once
// The texts and the options check that an instance's start, its reload and
// --check share.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "run/Arguments.h"
#include "schedule/DateTime.h"
#include "schedule/ProjectCheck.h"
#include "schedule/TextFile.h"

namespace tav::run {

inline constexpr char kProgram[] = "tav4100-run";

// "2026-12-24 18:00:00" in the local time; "(no local time)" when the moment
// has none.
std::string LocalTimeText(DateTime now);
// "decimal separator ',' (the file's)".
std::string SeparatorText(const CheckedProject& project);
// "1 record", "3 records".
std::string RecordCount(std::size_t count);
std::string RecordCount(const RecordList& lines);
// "relays 3 6", "relay 1"; "any relay (1 to 8)" for 0xFF.
std::string RelaysText(std::uint8_t byte);

// The exit status of a project refused at start, and of --check refusing it.
int RefusalStatus(const ProjectProblem& problem);

// Every check of the options that a start makes before it claims anything
// or connects: the link's options (the password read) and the client the
// link sets up with them (the TLS files); --check and a reload make the same.
// False with the reason.
bool CheckOptions(const Options& options, std::string& why);

// The records that never switch, each with the schedule window's reason:
// "record 2 never runs: OFF time of day before ON".
std::vector<std::string> NeverSwitching(const RecordList& lines, DateTime now, char separator);

}  // namespace tav::run
