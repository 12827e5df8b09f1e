#pragma once

namespace zev {

// Starts the application and returns the process exit code.
int runApplication(int argc, char** argv);

} // namespace zev
