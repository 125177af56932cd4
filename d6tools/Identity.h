#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Components.h"

namespace pellmoray {

/// Folder of the running executable, without a trailing separator.
std::string ExeFolder();
/// File name of the running executable; without the flag, the extension (from the last
/// "." on) is dropped, a name without "." stays whole.
std::string ExeBaseName(bool keepExtension);
/// The folder of a file path, without a trailing separator; a root keeps its lone separator.
std::string FolderOfPath(const std::string& path);
/// The file name of a path; without the flag, the extension (from the last "." on) is dropped.
std::string BaseNameOfPath(const std::string& path, bool keepExtension);
/// Version value of the executable ("ProductName", "ProductVersion", "FileVersion").
std::string VersionValue(const std::string& name);
/// Name of the operating system family for the product title.
std::string PlatformName();
/// Handle of the first window, topmost first, whose title (first 254 bytes) contains the
/// text without regard to the case of A to Z and whose class is not "THintWindow"; 0 when
/// none of the first 1001 windows matches.
std::uintptr_t FindWindowByTitle(IWindowList& windows, const std::string& text);

}  // namespace pellmoray
