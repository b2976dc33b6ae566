#pragma once

#include <filesystem>

namespace atelier {

// The folder of the retained pictures: "Retained Images" in the data folder,
// or, in testing mode, a fresh folder named by a UUID in the private
// temporary folder. It is registered with the loopback server's allowed
// roots. A folder that cannot be made stops the process. Any thread.
std::filesystem::path retainedImagesDirectory(bool testing);

}  // namespace atelier
