// Where a command call's reply goes in tests of the headless double: kept for the test to
// read and wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/command.h"

namespace eq::headless {

// What a command call was answered with.
struct CommandReplyRecord {
  enum class Kind { None, Json, Bytes, Error } kind = Kind::None;
  std::string json;
  std::vector<std::uint8_t> bytes;
  std::string error;
};

// Where a call's reply goes in tests: kept for the test to read. Wrap it in a
// CommandResponder (platform::make_command_responder) to make a call's reply handle.
class RecordingResponder : public platform::ReplySink {
 public:
  ~RecordingResponder() override;
  // Waits for the reply (or the timeout) and returns what arrived.
  CommandReplyRecord wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  CommandReplyRecord current();
  int reply_count() const;

  void deliver_json(std::string json_text) override;
  void deliver_bytes(std::vector<std::uint8_t> bytes) override;
  void deliver_error(std::string message) override;

 private:
  void store(CommandReplyRecord r);
  mutable std::mutex m_;
  std::condition_variable cv_;
  CommandReplyRecord reply_;
  int count_ = 0;
};

}  // namespace eq::headless
