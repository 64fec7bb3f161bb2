#pragma once
// The job object a child runs in ends what runs in it when its last handle closes (so nothing is
// left should this program end without letting the child go). Letting the child go therefore
// clears that limit before the handle closes.

#include <windows.h>

namespace parlowick::platform::win {

using SetJobInformation = BOOL(WINAPI*)(HANDLE job, JOBOBJECTINFOCLASS what, LPVOID info, DWORD size);

// Clears the end-on-close limit of `job` and closes it; answers true. When the limit stays (`set`
// failed) while processes still run in the job, closing would end them: the handle is left open
// for the rest of this program's life instead, and the answer is false. `set` is
// SetInformationJobObject except in tests.
bool let_job_go(HANDLE job, SetJobInformation set = SetInformationJobObject);

}  // namespace parlowick::platform::win
