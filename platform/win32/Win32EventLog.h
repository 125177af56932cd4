#pragma once
// The Windows event log: error entries under the executable's name or the service name.
#include <string>

#include "platform/Components.h"

namespace pellmoray {

class Win32EventLog : public ISystemEventLog {
 public:
  /// The executable's file name, with its extension, is taken once now.
  Win32EventLog();

  void ReportHandlerError(const std::string& text) override;
  void ReportServiceError(const std::string& text) override;
  void ReportServiceWarning(const std::string& text) override;

 private:
  std::string exeName_;
};

/// The file name of the executable with its extension ("PellmorayD.exe"): the source of the
/// entries of handler errors.
std::string ExecutableFileName();

/// Registers both sources with the event log, with the executable's message table, so that
/// the event viewer shows the entries' texts. Returns 0 or the system's error code.
unsigned long RegisterEventSources(const std::string& exePath);
/// Removes both sources; sources that are missing already are no error.
void RemoveEventSources();

}  // namespace pellmoray
