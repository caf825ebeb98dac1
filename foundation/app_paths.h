// The installation folder and the folders and files derived from it.
// On Linux the separator is "/" and programs carry no ".exe".
#pragma once

#include <string>

namespace ostrel::foundation {

// The registry value "AppPath" under "Software\varnek\Ostrel\Settings",
// current user first, then local machine; ".." when both are empty or any
// lookup fails. The result is made absolute at once (against the current
// folder) and carries no trailing "/".
std::string GetAppPath();
// The same through an output parameter, as the program bodies call it.
void GetAppPath(std::string& path);

// Stores GetAppPath() in AppPath, as the program bodies do first.
void InitAppPath();

// AppPath + "/log/": exists, or is created (one level); sets LogDir (with
// its trailing "/"). False, LogDir unchanged, when it cannot be created or
// AppPath is not set yet.
bool CheckLogDir();
// The same for AppPath + "/conf/"; sets IniPath to its "SysInit.ini".
bool CheckConfDir();
// AppPath + "/help/index.html" (the help pages), else AppPath +
// "/../ProjectGroupV1/help/index.html"; sets HelpFile; false, HelpFile unchanged, when in neither
// place.
bool CheckHelpFile();

}  // namespace ostrel::foundation
