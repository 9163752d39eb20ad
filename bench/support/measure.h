// What the benchmark programs share besides their sources: plain file writes and reads, and a
// phase measured in a child process of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace corvalen::bench {

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// Runs `phase` in a child process, so that its peak resident memory is its own; prints the label
// (padded to `label_width`), the wall time and that peak, and returns the wall time in seconds
// (negative when the phase failed).
double measure(const std::string& label, const std::function<void()>& phase, int label_width = 28);

}  // namespace corvalen::bench
