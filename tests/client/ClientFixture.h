#pragma once
// A client module on the simulated components, with its settings file and log file in a
// fresh temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/PellmorayClient.h"
#include "platform/Error.h"
#include "platform/sim/SimPlatform.h"
#include "support/TempDir.h"

namespace pellmoray::testing {

// The plain request behind a wire form: its first byte was an "A" before the shift, and the
// closing line feed is not shifted.
inline std::string Decode(const std::string& wire) {
  const auto shift = static_cast<unsigned char>(wire.front() - 'A');
  std::string plain;
  for (std::size_t i = 0; i + 1 < wire.size(); ++i)
    plain += static_cast<char>(static_cast<unsigned char>(wire[i]) - shift);
  return plain;
}

class ClientFixture : public ::testing::Test {
 protected:
  ~ClientFixture() override { client_.reset(); }

  static ClientConfig SimConfig(const std::string& folder) {
    ClientConfig c;
    c.settingsPath = folder + "/pellmoray.ini";
    c.logPath = folder + "/PellmorayD.log";
    c.updateHost = "update.sim";
    c.updateAddr = "10.0.0.1";  // only a text for the simulated sockets
    c.heartBeatHost = "heartbeat.sim";
    c.heartBeatAddr = "10.0.0.2";
    c.domain = "dyn.sim";
    c.broadcastAddr = "127.255.255.255";
    c.updatePort = 900;
    c.heartBeatPort = 910;
    c.broadcastPort = 899;
    return c;
  }

  /// Replaces pellmoray.ini with the given text (bytes as they are).
  void WriteIni(const std::string& text) {
    std::ofstream(folder_ + "/pellmoray.ini", std::ios::binary | std::ios::trunc) << text;
  }

  /// Makes the client module (its creation arms the address refresh).
  TPellmorayC& MakeClient() {
    client_ = std::make_unique<TPellmorayC>(sim_, SimConfig(folder_));
    return *client_;
  }

  /// Makes the client and starts it as the service does, with a settings file that holds
  /// the client code and the given further text.
  TPellmorayC& StartedClient(const std::string& iniText) {
    WriteIni("[CLIENT]\r\nAuthCode=ABCDEF123\r\n" + iniText);
    TPellmorayC& c = MakeClient();
    c.State.DaemonMode = 1;
    c.LoadClientCode();
    c.StartClient("D");
    return c;
  }

  /// The event texts of the log file, without their date and time stamps.
  std::vector<std::string> LogTexts() const {
    std::ifstream in(folder_ + "/PellmorayD.log", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::vector<std::string> texts;
    const std::string s = all.str();
    std::size_t start = 0;
    for (std::size_t end; (end = s.find("\r\n", start)) != std::string::npos; start = end + 2) {
      const std::string line = s.substr(start, end - start);
      // The stamp's length follows the regional formats; two blanks always end it.
      const std::size_t text = line.find("  ");
      texts.push_back(text == std::string::npos ? line : line.substr(text + 2));
    }
    return texts;
  }

  /// Log texts written since the last call.
  std::vector<std::string> NewLogTexts() {
    std::vector<std::string> all = LogTexts();
    std::vector<std::string> fresh(all.begin() + static_cast<long>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }

  sim::SimSocket& Sock(std::unique_ptr<IAsyncSocket>& s) { return sim::SimSocket::Of(*s); }

  /// The update server accepts the pending registration and answers it.
  void AnswerRegistration(const std::string& reply) {
    sim::SimSocket& setIP = Sock(client_->SSetIP);
    setIP.CompleteConnect();
    sim_.RunPending();
    setIP.Deliver(reply);
    sim_.RunPending();
  }

  sim::SimPlatform sim_;
  test::TempDir dir_;
  std::string folder_ = dir_.Path();
  std::unique_ptr<TPellmorayC> client_;
  std::size_t seen_ = 0;
};

}  // namespace pellmoray::testing
