// SPDX-License-Identifier: MIT
// The programs' exit statuses: their whole error reporting.
#pragma once

namespace gffgene::exit_status {

constexpr int EXIT_FOUND = 0;
constexpr int EXIT_CANNOT_OPEN = 1;
constexpr int EXIT_CANNOT_WRITE = 2;
constexpr int EXIT_NO_MATCH = 255;

}  // namespace gffgene::exit_status
