#pragma once
// Switches the program gives only to children made from its own executable. A user never
// types them, so the command line neither acts on them nor warns about them.

namespace pellmoray {

/// The first argument that makes this program the lookup child (posix/HostLookup.cpp): it
/// prints the host's IPv4 addresses, one a line, in the name service's order, and ends
/// before main runs. The host name follows it.
inline constexpr const char* kLookupSwitch = "--pellmoray-lookup-ipv4";

}  // namespace pellmoray
