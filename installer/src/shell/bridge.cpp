#include "shell/bridge.hpp"

#include <array>
#include <cstddef>

#include "core/format.hpp"
#include "core/text.hpp"
#include "json/strict.hpp"
#include "platform/platform.hpp"
#include "shell/shell_texts.hpp"

namespace corvanti::shell {

namespace m = msg::shell;

PageKey::PageKey() {
  std::array<std::byte, 16> bytes{};
  platform::random_bytes(bytes);
  for (const std::byte b : bytes) append_hex(key_, std::to_integer<unsigned char>(b));
}

std::string PageKey::script() const {
  return "Object.defineProperty(window, '__corvantiBridgeKey', {value: '" + key_ + "', configurable: true});";
}

bool PageKey::take(std::string_view& message) const {
  if (key_.empty() || message.size() < key_.size()) return false;
  // Compared in full whatever differs, so that the time taken tells nothing.
  unsigned char differs = 0;
  for (std::size_t i = 0; i < key_.size(); ++i) differs |= static_cast<unsigned char>(message[i] ^ key_[i]);
  if (differs != 0) return false;
  message.remove_prefix(key_.size());
  return true;
}

namespace {

Reply from_outcome(const std::expected<void, std::string>& outcome) {
  return outcome ? Reply::done() : Reply::rejected(outcome.error());
}

bool names(const Json& m, std::string_view operation) {
  return m.is_object() && m.contains("op") && m["op"].is_string() && m["op"].get_ref<const std::string&>() == operation;
}

}  // namespace

void Bridge::receive(const Caller& caller, std::string_view message, const Respond& respond) {
  // Read as far as a NUL, it would be another message than the one sent.
  if (message.find('\0') != std::string_view::npos) return respond(Reply::unreadable(m::kHoldsNul));
  auto parsed = strict_json::parse(message);
  if (!parsed) return respond(Reply::unreadable(parsed.error()));
  if (names(*parsed, op::kBatch)) return receive_batch(caller, *parsed, respond);
  if (names(*parsed, op::kBatchMore)) return fetch_more(caller, respond);
  handle(caller, *parsed, respond);
}

bool Bridge::another_callers_batch(const Caller& caller) const { return stream_.left > 0 && stream_.caller != caller; }

void Bridge::receive_batch(const Caller& caller, const Json& m, const Respond& respond) {
  if (!m.contains("calls") || !m["calls"].is_array() || m["calls"].empty() || !m.contains("first") ||
      !m["first"].is_number_unsigned()) {
    return respond(Reply::unreadable(m::kBatchNotNumbered));
  }
  if (another_callers_batch(caller)) return respond(Reply::unreadable(m::kAnotherBatch));
  stream_.caller = caller;
  stream_.left += m["calls"].size();
  stream_.waiting.push_back(respond);
  std::uint64_t number = m["first"].get<std::uint64_t>();
  for (const Json& call : m["calls"]) {
    const Respond answer = [this, number, page = page_](Reply reply) {
      if (page != page_) return;
      stream_.ready.push_back(
          '[' + std::to_string(number) +
          (reply.resolved ? ",true," + reply.text
                          : ",false," + Json(reply.text).dump(-1, ' ', false, Json::error_handler_t::replace)) +
          ']');
      schedule();
    };
    ++number;
    if (names(call, op::kBatch) || names(call, op::kBatchMore)) {
      answer(Reply::unreadable(m::kBatchInBatch));
    } else {
      handle(caller, call, answer);
    }
  }
}

void Bridge::fetch_more(const Caller& caller, const Respond& respond) {
  if (another_callers_batch(caller)) return respond(Reply::unreadable(m::kAnotherBatch));
  stream_.waiting.push_back(respond);
  schedule();
}

void Bridge::page_replaced() {
  ++page_;
  auto waiting = std::move(stream_.waiting);
  stream_ = Stream{};
  for (const auto& respond : waiting) respond({true, "{\"answers\":[]}"});
}

// Every answer that comes in during this turn of the window's thread goes
// with the same message.
void Bridge::schedule() {
  if (stream_.gathering || stream_.waiting.empty()) return;
  stream_.gathering = true;
  later_([this] { send_ready(); });
}

void Bridge::send_ready() {
  stream_.gathering = false;
  // At most so many in one message: the page reads and hands them out in
  // one go, and the rest follows when it asks again. Once nothing is left
  // to come, every fetch still open is answered, with nothing.
  while (!stream_.waiting.empty() && (!stream_.ready.empty() || stream_.left == 0)) {
    const std::size_t count = std::min<std::size_t>(stream_.ready.size(), 500);
    std::string text = "{\"answers\":[";
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) text += ',';
      text += stream_.ready[i];
    }
    text += "]}";
    stream_.ready.erase(stream_.ready.begin(), stream_.ready.begin() + static_cast<std::ptrdiff_t>(count));
    stream_.left -= count;
    const Respond respond = std::move(stream_.waiting.front());
    stream_.waiting.pop_front();
    respond({true, std::move(text)});
  }
}

void Bridge::handle(const Caller& caller, const Json& m, const Respond& respond) {
  if (!m.is_object() || !m.contains("op") || !m["op"].is_string()) {
    return respond(Reply::unreadable(m::kNoOperation));
  }
  const std::string operation = m["op"].get<std::string>();
  std::string granted = operation;
  if (operation == op::kUpdaterEvents) {
    granted = m.contains("for") && m["for"].is_string() ? m["for"].get<std::string>() : std::string();
    if (granted != op::kUpdaterDownload && granted != op::kUpdaterDownloadAndInstall) {
      return respond(Reply::unreadable(m::kNoDownloadNamed));
    }
  }
  if (auto refusal = permissions_.check(caller, granted)) return respond(Reply::rejected(std::move(*refusal)));

  if (operation == op::kCommand) {
    if (!m.contains("name") || !m["name"].is_string()) return respond(Reply::unreadable(m::kNoCommandName));
    worker_.submit(m["name"].get<std::string>(), m.value("args", Json::object()), [respond](Answer answer) {
      respond({answer.kind == Answer::Kind::Success, std::move(answer.text)});
    });
  } else if (operation == op::kOpen) {
    if (!m.contains("target") || !m["target"].is_string()) return respond(Reply::unreadable(m::kTargetNotText));
    const auto target = m["target"].get<std::string>();
    if (auto refusal = permissions_.check_open(caller, target)) return respond(Reply::rejected(std::move(*refusal)));
    respond(from_outcome(facilities_.open(target)));
  } else if (operation == op::kCloseWindow) {
    respond(Reply::done());
    facilities_.close_window();
  } else if (operation == op::kExit) {
    const Json code = m.value("code", Json(0));
    if (!code.is_number_integer()) return respond(Reply::unreadable(m::kExitCodeNotInteger));
    respond(Reply::done());
    facilities_.exit(static_cast<int>(code.get<std::int64_t>() & 0xff));
  } else if (operation == op::kRelaunch) {
    auto outcome = facilities_.relaunch();
    respond(from_outcome(outcome));
  } else if (updates_ && operation.starts_with("updater.")) {
    updates_->receive(operation, m, respond);
  } else {
    // Granted by the settings, but nothing in this window offers it.
    respond(Reply::rejected(fill(m::kNotAvailable, {{"operation", quoted_text(operation)}})));
  }
}

}  // namespace corvanti::shell
