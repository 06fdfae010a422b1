/*
 * Asks the system to stay awake while a StayAwake lives, through a swappable call pointer, and
 * clears the request on destruction.
 */
#include "util/stay_awake.h"

#include <windows.h>

namespace util {
namespace {

uint32_t SystemExecutionState(uint32_t flags) {
  return SetThreadExecutionState(flags);
}

}  // namespace

uint32_t (*ExecutionStateCall)(uint32_t flags) = SystemExecutionState;

StayAwake::StayAwake() {
  ExecutionStateCall(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
}

StayAwake::~StayAwake() {
  ExecutionStateCall(ES_CONTINUOUS);
}

}  // namespace util
