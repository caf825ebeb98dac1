// The program body of OstrelService.
//
// Raises the open-file limit toward the hard one (the TCP start logs it and
// the connection cap it gives), finds the installation folder, makes sure the log folder (else ends
// without a report) and the conf folder (else ERR00204 and the end) exist,
// then hands over to the service host: INSTALL / UNINSTALL / SILENT, or the
// TOstrel module run until it has stopped. Returns the exit code.
#pragma once

#include <string_view>

#include "service/ostrel_module.h"

namespace ostrel::service {

// The application's title; the installed service's description starts with it.
inline constexpr std::string_view kApplicationTitle = "Ostrel Service";

int OstrelServiceMain(int argc, const char* const* argv, TOstrelOptions options = {});

}  // namespace ostrel::service
