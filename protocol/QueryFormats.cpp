// The IP query exchange: one request line out, the dotted address plus a terminator back.

#include "protocol/QueryFormats.h"

namespace pellmoray {

std::string BuildQueryRequest(const std::string& authCode) {
  return "AuthCode=" + authCode + "\r\n";
}

std::optional<std::string> AcceptQueryReply(const std::string& reply) {
  if (reply.empty()) return std::nullopt;
  // The last byte is the server's terminator, whatever byte it is.
  std::string address = reply.substr(0, reply.size() - 1);
  if (address.size() < 7 || address.size() > 16) return std::nullopt;
  return address;
}

}  // namespace pellmoray
