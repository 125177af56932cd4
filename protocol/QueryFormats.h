#pragma once
#include <optional>
#include <string>

namespace pellmoray {

/// "AuthCode=" + code + CR LF, the whole IP query request.
std::string BuildQueryRequest(const std::string& authCode);
/// The address in a query reply: its last byte dropped, accepted at 7 to 16 bytes.
std::optional<std::string> AcceptQueryReply(const std::string& reply);

}  // namespace pellmoray
