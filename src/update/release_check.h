#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "update/update_state.h"

namespace update {

// The string value after the first "key" at or after `start`, with backslash escapes reduced to the
// character they guard. Empty when the key or its value is missing. `found_at` gets the key's position.
std::string JsonStringField(const std::string& json, const std::string& key, size_t start, size_t* found_at = nullptr);

// The leading dotted numbers of a version text after any spaces and "v"s: "V1.4.2" gives 1, 4, 2.
// A number above the 32-bit signed range makes the text no version: the result is empty.
std::vector<int32_t> ParseVersion(const std::string& text);

// True when `latest` is a higher version than `current`; missing positions count as 0.
bool IsNewerVersion(const std::string& latest, const std::string& current);

// The release in a GitHub release answer: its tag and the first "-Windows-x64.zip" asset with that
// asset's size and digest. `local_allowed` lets the package address be a file:/// one. When the
// answer is unusable, `ok` is false.
ReleaseInfo ReadReleaseAnswer(const std::string& answer, bool local_allowed);

// Asks GitHub (or KVR_UPDATE_API) for the latest release; `error` says why when `ok` is false.
// Setting `stop` ends the question early.
ReleaseInfo CheckLatestRelease(std::string& error, std::atomic<bool>* stop = nullptr);

// Starts the check on a worker when none is running, the state was not stopped and
// `current_version` (or KVR_UPDATE_CURRENT) is a version at all.
void StartUpdateCheck(UpdateState& state, const std::string& current_version);

}  // namespace update
