/*
 * Runs one approved download as a coroutine: it checks the credentials, lets the user pick a
 * folder, posts the request and writes the body chunk by chunk into an exclusively created
 * temporary file, which is then renamed. A step that fails ends the coroutine with a short code,
 * and credentials are refused before the picker opens. Once the temporary file exists, a guard
 * object removes it at the end of the coroutine unless the guard's path has been cleared, so the
 * explicit removals and the successful rename clear it. The task at the end reads the arguments
 * from the call and turns the result into its reply.
 */
#include "lib/approved_download.h"

#include "config/app_config.h"
#include "lib/credential_checks.h"
#include "lib/download_file_name.h"
#include "lib/utf8_lossy.h"
#include "lib/viewer.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/os.h"

namespace eq {

namespace {

Error failed(std::string_view code) { return make_error("download_failed:" + std::string(code)); }

// The picker's one answer. Dropping every copy of the reply without answering closes the
// channel, so the download never waits for an answer that cannot come.
struct PickerAnswer {
  explicit PickerAnswer(asio::any_io_executor receiver) : channel(std::move(receiver)) {}
  platform::OneShot<std::optional<std::string>> channel;
  ~PickerAnswer() { channel.close(); }
};

// The two optionals tell two endings apart. The outer one is empty when the channel closed without
// an answer, which the caller reports as "download_failed:folder"; the inner one is empty when the
// picker answered without a folder, reported as "download_failed:cancelled".
platform::Task<std::optional<std::optional<std::string>>> choose_folder(platform::CommandContext& app) {
  asio::any_io_executor receiver = co_await asio::this_coro::executor;
  auto answer = std::make_shared<PickerAnswer>(std::move(receiver));
  auto channel = answer->channel;
  platform::FolderPickerReply reply;
  reply.answer = [answer](std::optional<std::string> folder) { answer->channel.send(std::move(folder)); };
  reply.failed = [answer] { answer->channel.close(); };
  app.shell_post_to_event_loop([&app, reply = std::move(reply)]() mutable {
    app.dialog_choose_folder(kChooseFolderTitle, std::move(reply));
  });
  // This reference must go before the wait. While the coroutine held it, dropping every copy of
  // the reply would not destroy the PickerAnswer, its channel would stay open and the wait would
  // not end. The copy of the channel taken above is what the coroutine waits on.
  answer.reset();
  co_return co_await channel.receive();
}

// Removes the temporary file when the download ends without it: a cancelled task (the viewer
// going away) unwinds past every explicit clean-up.
struct TemporaryFile {
  std::string path;
  ~TemporaryFile() {
    if (!path.empty()) (void)platform::file_remove(path);
  }
};

// Process 4120 at 1700000000000 ms gets ".emberquaint-4120-1700000000000.part" first, and attempt
// 2 gets ".emberquaint-4120-1700000000000-2.part".
std::string temporary_name(std::uint64_t millis, int attempt) {
  std::string name = ".emberquaint-" + std::to_string(platform::process_id()) + "-" + std::to_string(millis);
  if (attempt > 0) name += "-" + std::to_string(attempt);  // another download took the first name
  return name + ".part";
}

}  // namespace

std::string serialize_download_result(const DownloadResult& result) {
  auto node = platform::JsonNode::object();
  node.add("filename", platform::JsonNode::string(result.filename));
  node.add("path", platform::JsonNode::string(result.path));
  return platform::json_write(node);
}

// The strings are taken by value because the coroutine frame must own them across its suspensions.
// The viewer and the context are references and must outlive the task.
platform::Task<Result<DownloadResult>> perform_approved_download(Viewer& viewer, platform::CommandContext& app,
                                                                 std::string token, std::string email,
                                                                 std::string viewer_proof) {
  const auto limit = viewer.options().download.time_limit;
  token = normalize_token_or_email(token);
  email = normalize_token_or_email(email);
  // Checked after normalizing, so the token that goes into the URL path is 48 lower-case
  // hexadecimal digits and needs no escaping, and the proof holds no character that could end the
  // header line.
  if (!is_valid_token_and_email(token, email) || !is_valid_viewer_proof(viewer_proof))
    co_return make_error("invalid approved download request");

  auto picked = co_await choose_folder(app);
  if (!picked) co_return failed("folder");
  if (!*picked) co_return failed("cancelled");
  const std::string folder = std::move(**picked);
  auto metadata = co_await platform::file_metadata_async(viewer.runtime(), folder);
  if (!metadata || !metadata.value().is_directory) co_return failed("folder");

  const std::uint64_t millis = platform::clock_unix_millis();
  // Trailing slashes are taken off, or the path appended below would begin with "//".
  std::string origin = viewer.options().service_origin;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  const std::string url = origin + "/api/viewer-download/" + token;

  auto engine = viewer.http_engine();
  if (!engine) co_return failed("client");
  // The client gets its limit only after the picker has closed, so the time the user takes to
  // choose a folder does not count against it.
  auto client = platform::http_client_build(**engine, platform::HttpClientOptions{limit, {}});
  if (!client) co_return failed("client");
  auto request = platform::http_post(client.value(), url);
  platform::http_set_header(request, "accept", "application/octet-stream");
  platform::http_set_header(request, "user-agent", std::string(config::kDownloadUserAgent));
  platform::http_bearer_header(request, viewer_proof);
  platform::http_form_body(request, {{"email", email}});
  auto sent = co_await platform::http_send(client.value(), std::move(request));
  if (!sent) co_return failed("network");
  platform::HttpResponse response = std::move(sent.value());
  const auto& head = platform::http_response_head(response);
  if (head.status < 200 || head.status > 299) {
    // The service may name its reason in this header: the value "expired" becomes
    // "download_failed:expired". A missing or empty header gives "download_failed:unavailable".
    auto code = platform::http_header_text(head, "x-emberquaint-download-error");
    co_return failed(code && !code->empty() ? *code : "unavailable");
  }
  const std::string filename =
      file_name_from_content_disposition(platform::http_header_text(head, "content-disposition"));

  // Created exclusively: a name another download (or anything else) holds is never reused;
  // the next form of the name is tried instead.
  std::string temp_path;
  platform::FileHandle file;
  for (int attempt = 0; attempt < 100 && !file; ++attempt) {
    temp_path = join_download_path(folder, temporary_name(millis, attempt));
    auto created = co_await platform::file_create_async(viewer.runtime(), temp_path);
    if (created) {
      file = std::move(created.value());
    } else if (!platform::path_entry_exists(temp_path)) {  // a link to nothing holds the name too
      // Nothing holds the name, so the creation failed for a reason that another name would not
      // cure.
      co_return failed("folder");
    }
  }
  if (!file) co_return failed("folder");
  // The guard is set up only after the creation succeeded, so it cannot remove a file that another
  // download made under a name tried earlier.
  TemporaryFile temporary{temp_path};

  std::vector<std::uint8_t> bytes;
  for (;;) {
    // An error means that the body broke off, false that it is complete. True can still come with
    // an empty buffer, which is skipped.
    auto more = co_await platform::http_body_read_chunk(response, bytes);
    if (!more) {
      (void)co_await platform::file_remove_async(viewer.runtime(), temp_path);
      // The removal has been tried, so the guard is disarmed and does not try the same name again.
      temporary.path.clear();
      co_return failed("interrupted");
    }
    if (!more.value()) break;
    if (bytes.empty()) continue;
    auto written = co_await platform::file_write_async(viewer.runtime(), file, bytes);
    if (!written) {
      (void)co_await platform::file_remove_async(viewer.runtime(), temp_path);
      temporary.path.clear();
      co_return failed("save");
    }
  }
  response.reset();
  client.value().reset();
  // A write error that the system reports only at this point still ends as a failed save, before
  // the file can take its final name.
  if (!co_await platform::file_flush_async(viewer.runtime(), file)) {
    (void)co_await platform::file_remove_async(viewer.runtime(), temp_path);
    temporary.path.clear();
    co_return failed("save");
  }
  file.reset();  // closed before the final name is chosen

  auto final_path = co_await rename_to_free_name(viewer.options().download.rename, viewer.runtime(), temp_path,
                                                 folder, filename);
  if (!final_path) {
    (void)co_await platform::file_remove_async(viewer.runtime(), temp_path);
    temporary.path.clear();
    co_return failed("finalize");
  }
  temporary.path.clear();  // the file has its final name now
  // The file name is the server's cleaned one, even where the path ends in another because that
  // name was taken. The path is made valid UTF-8 for the JSON reply, so bytes that are not UTF-8
  // read differently there than on disk.
  co_return DownloadResult{filename, utf8_lossy(final_path.value())};
}

// The call is held by value, so it can still be answered after the download has suspended.
// Arguments are read in the order of the keys, and the first that cannot be read is answered with
// its error before anything starts.
platform::Task<void> download_approved_file_task(Viewer& viewer, platform::CommandCall call) {
  platform::CommandContext& app = platform::command_app_context(call);
  std::string args[3];
  const char* keys[3] = {"token", "email", "viewerProof"};
  for (int i = 0; i < 3; ++i) {
    auto arg = platform::command_read_text(call, keys[i]);
    if (!arg) {
      platform::command_reply_error(call, arg.error().message);
      co_return;
    }
    args[i] = std::move(arg.value());
  }
  auto result =
      co_await perform_approved_download(viewer, app, std::move(args[0]), std::move(args[1]), std::move(args[2]));
  if (result)
    platform::command_reply_json(call, serialize_download_result(result.value()));
  else
    platform::command_reply_error(call, result.error().message);
}

}  // namespace eq
