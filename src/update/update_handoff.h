// Handing a staged update to the updater program.
#pragma once

#include <filesystem>
#include <string>

#include "qlx/update/update_job.h"

namespace qlx::update {

// Starts `program --job <job file>` with the job file's folder as working folder, in a session
// of its own and without inherited descriptors, not waited for.
bool StartProgram(const std::filesystem::path& program, const std::filesystem::path& job_file, std::string& error);

inline constexpr const char* kUpdaterFile = "qlx-updater";

}  // namespace qlx::update
