// The app's folders, named by the application identifier.
#pragma once

#include <filesystem>
#include <optional>

namespace tavo {

std::optional<std::filesystem::path> konfigurationsordner();
std::optional<std::filesystem::path> logordner();
std::optional<std::filesystem::path> downloadordner();

}  // namespace tavo
