// SPDX-License-Identifier: MIT
#include "gdal_start.h"

#include <cpl_error.h>

#include <mutex>

namespace chromvale::geo::detail {
namespace {

// Registers GDAL's drivers once and sends GDAL's warnings and errors to the innermost GdalMessages
// scope: its constructor pushes gather with its own vector as user data, its destructor pops it,
// and gather drops anything below a warning.
void CPL_STDCALL gather(CPLErr level, CPLErrorNum /*number*/, const char* text) {
  if (level < CE_Warning || text == nullptr) return;
  auto* messages = static_cast<std::vector<std::string>*>(CPLGetErrorHandlerUserData());
  if (messages != nullptr) messages->emplace_back(text);
}

}  // namespace

void start_gdal() {
  static std::once_flag once;
  std::call_once(once, [] { GDALAllRegister(); });
}

GdalMessages::GdalMessages() {
  CPLPushErrorHandlerEx(gather, &messages_);
}

GdalMessages::~GdalMessages() {
  CPLPopErrorHandler();
}

std::string GdalMessages::last() const {
  return messages_.empty() ? std::string("no reason given") : messages_.back();
}

}  // namespace chromvale::geo::detail
