/*
 * Plays the page's side of a command call. The argument text is wrapped in a body that is read
 * piece by piece and goes to the shell's command bridge with the caller, while the reply lands in
 * a recorder handed back to the test. The two ways to call differ only in the caller they pass on.
 */
#include "shell_headless/headless_shell.h"

namespace eq::headless {

using namespace eq::platform;

namespace {

// The body as a transport hands it over: in pieces, ending with an empty one, or failing
// after the pieces that came before the failure.
class PieceBody final : public CommandBody {
 public:
  // A piece size of 0 becomes 1, since an empty piece would end the body before its text was
  // delivered.
  PieceBody(std::string text, std::size_t piece, std::optional<std::string> failure)
      : text_(std::move(text)), piece_(piece == 0 ? 1 : piece), failure_(std::move(failure)) {}

  void read(std::function<void(Result<std::string>)> got) override {
    // Five bytes read in pieces of 2 arrive as 2, 2 and 1; the next read gives the failure, or the
    // empty end piece.
    if (at_ < text_.size()) {
      std::string piece = text_.substr(at_, piece_);
      at_ += piece.size();
      return got(std::move(piece));
    }
    if (failure_) return got(make_error(*failure_));
    got(std::string());
  }

 private:
  std::string text_;
  std::size_t piece_;
  std::optional<std::string> failure_;
  std::size_t at_ = 0;
};

}  // namespace

std::shared_ptr<RecordingResponder> HeadlessShell::bridge_call(const std::string& name,
                                                               const std::optional<CommandCaller>& caller,
                                                               const std::string& args_json) {
  auto record = std::make_shared<RecordingResponder>();
  std::size_t piece = 0;
  std::optional<std::string> failure;
  {
    // The settings are copied so that `m_` is free during `serve`: code run from there may call
    // the shell, and the mutex is not recursive.
    std::lock_guard l(m_);
    piece = body_piece_;
    failure = body_failure_;
  }
  bridge().serve(name, caller, std::make_unique<PieceBody>(args_json, piece, std::move(failure)),
                 make_command_responder(record));
  return record;
}

void HeadlessShell::set_body_piece(std::size_t bytes) {
  std::lock_guard l(m_);
  body_piece_ = bytes;
}

void HeadlessShell::set_body_failure(std::optional<std::string> error) {
  std::lock_guard l(m_);
  body_failure_ = std::move(error);
}

std::shared_ptr<RecordingResponder> HeadlessShell::call_command(const std::string& name, const std::string& args_json,
                                                                const std::string& window_label,
                                                                std::optional<std::string> page_url, bool local) {
  // A label with no window gives an empty address.
  std::string url = page_url.value_or(window(window_label).url);
  return bridge_call(name, CommandCaller{window_label, local, std::move(url)}, args_json);
}

std::shared_ptr<RecordingResponder> HeadlessShell::call_command_unattributed(const std::string& name,
                                                                            const std::string& args_json) {
  return bridge_call(name, std::nullopt, args_json);
}

}  // namespace eq::headless
