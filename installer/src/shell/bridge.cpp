#include "shell/bridge.hpp"

#include "commands/document.hpp"
#include "core/format.hpp"
#include "core/messages.hpp"

namespace corvanti::shell {

namespace {

Reply rejected(std::string text) { return {false, std::move(text)}; }
Reply bad_message(std::string_view why) { return rejected(fill(msg::shell::kBadMessage, {{"error", why}})); }
Reply done() { return {true, "null"}; }

Reply from_outcome(const std::expected<void, std::string>& outcome) {
  return outcome ? done() : rejected(outcome.error());
}

}  // namespace

void Bridge::receive(const Caller& caller, std::string_view message, const Respond& respond) {
  auto parsed = document::parse_strict(message);
  if (!parsed) return respond(bad_message(parsed.error()));
  const Json& m = *parsed;
  if (!m.is_object() || !m.contains("op") || !m["op"].is_string()) {
    return respond(bad_message("it names no operation"));
  }
  const std::string operation = m["op"].get<std::string>();
  std::string granted = operation;
  if (operation == op::kUpdaterEvents) {
    granted = m.contains("for") && m["for"].is_string() ? m["for"].get<std::string>() : std::string();
    if (granted != op::kUpdaterDownload && granted != op::kUpdaterDownloadAndInstall) {
      return respond(bad_message("it names no download whose events it asks for"));
    }
  }
  if (auto refusal = permissions_.check(caller, granted)) return respond(rejected(std::move(*refusal)));

  if (operation == op::kCommand) {
    if (!m.contains("name") || !m["name"].is_string()) return respond(bad_message("the command has no name"));
    worker_.submit(m["name"].get<std::string>(), m.value("args", Json::object()), [respond](Answer answer) {
      respond({answer.kind == Answer::Kind::Success, std::move(answer.text)});
    });
  } else if (operation == op::kOpen) {
    if (!m.contains("target") || !m["target"].is_string()) return respond(bad_message("the target is not text"));
    const auto target = m["target"].get<std::string>();
    if (auto refusal = permissions_.check_open(caller, target)) return respond(rejected(std::move(*refusal)));
    respond(from_outcome(facilities_.open(target)));
  } else if (operation == op::kCloseWindow) {
    respond(done());
    facilities_.close_window();
  } else if (operation == op::kExit) {
    const Json code = m.value("code", Json(0));
    if (!code.is_number_integer()) return respond(bad_message("the exit code is not an integer"));
    respond(done());
    facilities_.exit(static_cast<int>(code.get<std::int64_t>() & 0xff));
  } else if (operation == op::kRelaunch) {
    auto outcome = facilities_.relaunch();
    respond(from_outcome(outcome));
  } else if (updates_ && operation.starts_with("updater.")) {
    updates_->receive(operation, m, respond);
  } else {
    // Granted by the settings, but nothing in this window offers it.
    respond(rejected(fill(msg::shell::kNotAvailable, {{"operation", operation}})));
  }
}

}  // namespace corvanti::shell
