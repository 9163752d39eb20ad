// The largest document of each kind that Corvalen reads, in one place: each fits the largest one
// the program writes or a customer can write, with room to spare, and a larger file is refused
// before it is read.
#pragma once

#include <cstdint>

namespace corvalen {

inline constexpr std::uint64_t MIB = 1048576;

// Measured on one run of two 100,000-row sources (bench_document_sizes): the contract of the
// generated sources takes 93 KiB, the snapshot 233 MiB, the monthly report 435 MiB, the compliance
// summary 62 MiB. Each limit leaves more than twice the room.

// A contract configuration or an import profile, written by a customer (a draft of the window
// included): thousands of entities, aliases and profiles still take a few megabytes.
inline constexpr std::uint64_t MAX_CONTRACT_BYTES = 16 * MIB;
// A run's snapshot, which holds every imported row of its sources (`evaluate`).
inline constexpr std::uint64_t MAX_SNAPSHOT_BYTES = 1024 * MIB;
// One file of a report package (the monthly report, the exceptions, the summary, the manifest) or
// of a review folder (the staffing file excepted), and a monthly report given on its own.
inline constexpr std::uint64_t MAX_REPORT_FILE_BYTES = 1024 * MIB;
// Staffing facts for the OCC preparation.
inline constexpr std::uint64_t MAX_STAFFING_BYTES = 10 * MIB;
// Any JSON document of the system (`canonical`): the largest of the limits above.
inline constexpr std::uint64_t MAX_JSON_DOCUMENT_BYTES =
    MAX_SNAPSHOT_BYTES > MAX_REPORT_FILE_BYTES ? MAX_SNAPSHOT_BYTES : MAX_REPORT_FILE_BYTES;

}  // namespace corvalen
