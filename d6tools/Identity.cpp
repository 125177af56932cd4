#include "d6tools/Identity.h"

#include "platform/System.h"

namespace pellmoray {

std::string FolderOfPath(const std::string& path) {
  const char separator = PathSeparator();
  std::string folder = path;
  while (folder.size() >= 2 && folder.back() != separator) folder.pop_back();
  // The root keeps its separator: it is the folder's whole name.
  if (folder.size() > 1) folder.pop_back();
  return folder;
}

std::string BaseNameOfPath(const std::string& path, bool keepExtension) {
  const std::size_t lastSeparator = path.rfind(PathSeparator());
  std::string name = lastSeparator == std::string::npos ? path : path.substr(lastSeparator + 1);
  if (keepExtension) return name;
  // From the last "." on, whatever its length: the Linux executable has no extension at all.
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

std::string ExeFolder() {
  return FolderOfPath(ExecutablePath());
}

std::string ExeBaseName(bool keepExtension) {
  return BaseNameOfPath(ExecutablePath(), keepExtension);
}

std::string VersionValue(const std::string& name) {
  return ReadVersionValue(name);
}

std::string PlatformName() {
  return SystemPlatformName();
}

}  // namespace pellmoray
