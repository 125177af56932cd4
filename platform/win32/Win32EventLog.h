#pragma once
// The Windows event log: error entries under the executable's name or the service name.
#include <string>
#include <vector>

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

/// The event sources that one installation registered, so that an installation that fails
/// later takes back exactly those and leaves sources it found in place alone.
class EventSourceRegistration {
 public:
  /// The service's two sources, the executable's file name and the service name, in the
  /// event log's Application key.
  EventSourceRegistration();
  /// Other sources under another key of the machine's registry (for tests).
  EventSourceRegistration(std::string sourcesKey, std::vector<std::string> sources);

  /// Registers both sources with the event log, with the executable's message table, so that
  /// the event viewer shows the entries' texts. Returns 0 or the system's error code; on an
  /// error the sources registered so far are removed again.
  unsigned long Register(const std::string& exePath);
  /// Removes the sources that Register created.
  void Undo();

 private:
  std::string sourcesKey_;
  std::vector<std::string> sources_;
  std::vector<std::string> created_;
};

/// Removes both sources; sources that are missing already are no error.
void RemoveEventSources();

}  // namespace pellmoray
