#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace solvane {

// The memory limit of the control group (cgroup) this process runs in: a batch job's (Slurm confines each job
// step to one on every node), a container's or a service's. A group's limit binds every group below it, so
// the limit is the smallest of the group's own and those of the groups above it, in each hierarchy that has
// one: memory.max of cgroup v2 ("max" is none), memory.limit_in_bytes of cgroup v1 (values from 2^60 on, as
// v1 writes "unlimited", are none). The groups and where their hierarchies are mounted are read from
// /proc/self/cgroup and /proc/self/mountinfo.
//
// Every path is read under SystemRoot: "/" for this system, a folder holding such files for a test.
// std::nullopt when no group of the process has a limit or the files are not there.
std::optional<std::uint64_t> ControlGroupMemoryLimit(const std::filesystem::path& SystemRoot = "/");

} // namespace solvane
